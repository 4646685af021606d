// Pixel strings: run groups, pixel order, and every failure ending as the row-39 message.
#include <gtest/gtest.h>

#include <limits>

#include "platform/scripted/TestHooks.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"
#include "tests/support/SupportTestUtil.h"

namespace {

// PixelStringExpand rewrites the text in place, repeating the character before each "[n]" n times.
// The count is truncated, so 2.9 gives 2, and a zero or negative count removes the character. On
// failure it returns false and leaves the text as given. It fails on an unclosed bracket, a group
// with no character before it, a count over 50000000, groups totalling too much (30000000 twice),
// and a count too long for any integer.
TEST(Pictures, RunGroupsExpand) {
    struct Case { std::string in; bool ok; std::string want; };
    const std::vector<Case> cases = {
        {"1A[3]2", true, "1AAA2"},
        {"A[3]B[2]", true, "AAABB"},
        {"1A[0]2", true, "12"},
        {"1A[2.9]2", true, "1AA2"},
        {"1A[-4]2", true, "12"},
        {"F[12]", true, "FFFFFFFFFFFF"},
        {"FF00[3]0FF", true, "FF00000FF"},   // a group may start inside a pixel
        {"no groups", true, "no groups"},
        {"1A[3", false, "1A[3"},             // unclosed
        {"[3]A", false, "[3]A"},             // no run character
        {"A[50000001]", false, "A[50000001]"},
        {"A[30000000]B[30000000]", false, "A[30000000]B[30000000]"},
        {"A[99999999999999999999999]", false, "A[99999999999999999999999]"},
    };
    // The input is copied so the text left after a failed call can be compared with the original.
    for (const auto& c : cases) {
        std::string t = c.in;
        EXPECT_EQ(ViewConst::PixelStringExpand(t), c.ok) << c.in;
        EXPECT_EQ(t, c.want) << c.in;
    }
}

// Each pixel is six hex digits, two each for red, green and blue, with alpha 255 in every row.
// Pixels fill row by row, so the same twelve digits give red then blue in both a 2x1 and a 1x2
// picture. For "ff0000" the expected red is (47*16+47)&255 = 799&255 = 31.
TEST(Pictures, PixelsReadBackFromTheTable) {
    using C = platform::Color;
    const C red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
    struct Case { std::int64_t w, h; std::string text; std::vector<C> want; };
    const std::vector<Case> cases = {
        {1, 1, "FF0000", {red}},
        {1, 1, "00FF00", {green}},
        {1, 1, "0000FF", {blue}},
        {2, 1, "F[12]", {white, white}},
        {2, 1, "FF00000000FF", {red, blue}},
        {1, 2, "FF00000000FF", {red, blue}},
        {2, 2, "F[6]0[12]F[6]", {white, C{0, 0, 0, 255}, C{0, 0, 0, 255}, white}},
        {1, 1, "ff0000", {C{(47 * 16 + 47) & 255, 0, 0, 255}}},   // lower case: other colours
        {2, 1, "FF0000", {red, C{0, 0, 0, 255}}},                 // short text: the rest is black
    };
    for (const auto& c : cases) {
        auto pic = ViewConst::PixelStringToPicture(c.w, c.h, c.text);
        ASSERT_NE(pic, nullptr) << c.text;
        ASSERT_EQ(pic->Width(), c.w);
        ASSERT_EQ(pic->Height(), c.h);
        for (std::int64_t i = 0; i < c.w * c.h; ++i) {
            // Pixel i sits at column i % w and row i / w; in a 2x2 picture, i = 2 is column 0, row
            // 1.
            C got = pic->Pixel(static_cast<int>(i % c.w), static_cast<int>(i / c.w));
            EXPECT_EQ(got, c.want[i]) << c.text << " pixel " << i << " got " << int(got.r) << ","
                                      << int(got.g) << "," << int(got.b) << "," << int(got.a);
        }
    }
    // Successful pictures leave gConflictType at 0.
    EXPECT_EQ(GlobalsLu::gConflictType, 0);
    EXPECT_EQ(ViewConst::PixelStringToPicture(3, 3, ""), nullptr);   // no message (strict hooks)
}

TEST(Pictures, FailuresShowTheRamMessageAndGiveNoPicture) {
    GlobalsLu::LumenoInit();
    // Half the largest int64, squared, is far beyond the int64 range, so the "overflow" row has a
    // pixel count that cannot be held.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() / 2;
    struct Case { std::string name; std::int64_t w, h; std::string text; };
    // The cap is 4096*4096 = 16777216 = 16<<20 pixels: one row more (4096x4097) fails, and so does
    // a single line or column of 16777217. Text longer than the picture needs ("too-long" holds
    // two pixels for one) also fails.
    const std::vector<Case> cases = {
        {"negative", -1, 1, "FF0000"},
        {"zero", 0, 5, "FF0000"},
        {"overflow", big, big, "FF0000"},
        {"too-wide", 1ll << 40, 1, "FF0000"},
        {"pixels one row over the memory cap", 4096, 4097, "F[6]"},
        {"a line over the memory cap", (16ll << 20) + 1, 1, "F[6]"},
        {"a column over the memory cap", 1, (16ll << 20) + 1, "F[6]"},
        {"gigabytes of pixels", 60000, 60000, "F[6]"},
        {"unclosed", 1, 1, "F[6"},
        {"too-long", 1, 1, "FF0000FF0000"},
        {"expands-too-far", 1, 1, "F[50000001]"},
    };
    for (const auto& c : cases) {
        supporttest::Seen seen;
        GlobalsLu::gConflictType = 0;
        // Every row pushes one answer that presses OK; only the unclosed row also saves a
        // screenshot, named "picture-ram".
        platform::TestHooks::PushAnswer(supporttest::Record(&seen, c.name == "unclosed" ? "picture-ram" : "", "OK"));
        std::string text = c.text;
        EXPECT_EQ(ViewConst::PixelStringToPicture(c.w, c.h, text), nullptr) << c.name;
        // A failure never changes the caller's text.
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(seen.shown, 1) << c.name;
        EXPECT_EQ(seen.text, "INSUFFICIENT RAM.\n\nUnable to process picture due to RAM shortage.") << c.name;
        EXPECT_EQ(GlobalsLu::gConflictType, 39) << c.name;
    }
    // Only the memory the pixels need counts, not the length of a side: wide or tall small
    // pictures are drawn, pixel for pixel, and so is one that takes the whole cap (its text is
    // short: the missing digits read as black).
    using C = platform::Color;
    struct Shape { std::int64_t w, h; std::string text; C first, middle, last; };
    const C red{255, 0, 0, 255}, black{0, 0, 0, 255}, blue{0, 0, 255, 255};
    // redBlackBlue(n) gives n pixels: red, then 6n-12 zero digits (n-2 black pixels), then blue.
    // For 50000 pixels that is 299988 zeros.
    auto redBlackBlue = [](std::int64_t n) { return "FF0000" + ("0[" + std::to_string(6 * n - 12) + "]") + "0000FF"; };
    // 100000x1 has a side far past 4096 but only 100000 pixels, so it is drawn. 4096x4096 sits
    // exactly at the cap, and its six digits colour only the first pixel.
    const std::vector<Shape> shapes = {
        {5000, 10, redBlackBlue(50000), red, black, blue},
        {10, 5000, redBlackBlue(50000), red, black, blue},
        {100000, 1, redBlackBlue(100000), red, black, blue},
        {4096, 4096, "FF0000", red, black, black},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.w) + " x " + std::to_string(shape.h));
        GlobalsLu::gConflictType = 0;
        auto pic = ViewConst::PixelStringToPicture(shape.w, shape.h, shape.text);
        ASSERT_NE(pic, nullptr);
        EXPECT_EQ(pic->Width(), shape.w);
        EXPECT_EQ(pic->Height(), shape.h);
        const int w = static_cast<int>(shape.w), h = static_cast<int>(shape.h);
        EXPECT_EQ(pic->Pixel(0, 0), shape.first);
        // For every shape, the centre pixel is neither the first nor the last pixel, so it reads
        // black.
        EXPECT_EQ(pic->Pixel(w / 2, h / 2), shape.middle);
        EXPECT_EQ(pic->Pixel(w - 1, h - 1), shape.last);
        EXPECT_EQ(GlobalsLu::gConflictType, 0);
    }
}

}  // namespace
