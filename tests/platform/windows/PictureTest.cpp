// Pictures drawn pixel by pixel, shown in a canvas and behind a window, saved and read back.
#include <gtest/gtest.h>

#include "platform/windows/Controls.h"
#include "platform/windows/Picture.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/Window.h"
#include "tests/common/TestRoot.h"

using namespace platform;

// Sizes with a zero or negative side are refused with a null picture, and so is 1<<20 by 1<<20,
// which would be 2^40 pixels; every picture that is made must report the width and height asked
// for.
TEST(PictureTest, CreationAndPixels) {
    struct Size { int w, h; bool made; };
    for (const Size& s : std::vector<Size>{{1, 1, true}, {64, 3, true}, {0, 5, false}, {5, 0, false},
                                           {-1, 5, false}, {1 << 20, 1 << 20, false}}) {
        auto p = Picture::Create(s.w, s.h);
        EXPECT_EQ(p != nullptr, s.made) << s.w << "x" << s.h;
        if (p) {
            EXPECT_EQ(p->Width(), s.w);
            EXPECT_EQ(p->Height(), s.h);
        }
    }
    // Each case writes pixel (3,2) of a 4 by 3 picture: an opaque picture starts white and stores
    // alpha 255 whatever alpha is set, a transparent one starts all zero and keeps the alpha
    // given.
    struct Case {
        bool transparent;
        Color set, expect, fresh;
    };
    const std::vector<Case> cases = {
        {false, {10, 20, 30, 255}, {10, 20, 30, 255}, {255, 255, 255, 255}},
        {false, {10, 20, 30, 0}, {10, 20, 30, 255}, {255, 255, 255, 255}},   // opaque ignores alpha
        {true, {10, 20, 30, 128}, {10, 20, 30, 128}, {0, 0, 0, 0}},
        {true, {1, 2, 3, 0}, {1, 2, 3, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        auto p = Picture::Create(4, 3);
        p->SetTransparent(c.transparent);
        EXPECT_EQ(p->Pixel(0, 0), c.fresh);
        p->SetPixel(3, 2, c.set);
        EXPECT_EQ(p->Pixel(3, 2), c.expect);
        p->SetPixel(4, 0, c.set);    // out of range: ignored
        p->SetPixel(-1, 0, c.set);
        // Reads outside the picture give an all-zero colour, even in an opaque picture whose own
        // pixels start white.
        EXPECT_EQ(p->Pixel(4, 0), (Color{0, 0, 0, 0}));
        EXPECT_EQ(p->Pixel(0, -1), (Color{0, 0, 0, 0}));
        // Pixel (2,2) was never written, so it must still hold the fresh colour.
        EXPECT_EQ(p->Pixel(2, 2), c.fresh);
        // The PNG round trip must keep the colour as stored, alpha 0 included in the transparent
        // case.
        const std::string png = testkit::ScratchHost() + "/p.png";
        ASSERT_TRUE(p->SavePng(png));
        auto back = Picture::LoadPng(png);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Pixel(3, 2), c.expect);
        EXPECT_EQ(back->Width(), 4);
    }
    EXPECT_EQ(Picture::LoadPng(testkit::ScratchHost() + "/missing.png"), nullptr);
}

TEST(PictureTest, CanvasAndBackdropShowThePicture) {
    auto pic = Picture::Create(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) pic->SetPixel(x, y, Color{static_cast<std::uint8_t>(x * 6), 0, 200, 255});
    Window w;
    WindowDesign d;
    d.title = "Pictures";
    d.width = 200;
    d.height = 100;
    w.ApplyDesign(d);
    auto* canvas = w.AddControl<Canvas>("LogoCanvas", 100, 50, 40, 30);
    canvas->SetBackdrop(pic.get());
    EXPECT_TRUE(canvas->HasBackdrop());
    w.SetBackdrop(pic.get());
    pic.reset();   // both keep their own copy
    w.Open();
    w.Show();
    const std::string shot = testkit::ScreenshotFolder() + "/PictureTest-Canvas.png";
    ASSERT_TRUE(TestHooks::Screenshot(w, shot));
    auto seen = Picture::LoadPng(shot);
    ASSERT_TRUE(seen);
    // Red is x*6, so column 10 holds red 60; the window backdrop at (10,10) is picture pixel
    // (10,10), and the canvas sits at left 100, top 50, so screenshot pixel (110,60) is again
    // picture pixel (10,10).
    EXPECT_EQ(seen->Pixel(10, 10), (Color{60, 0, 200, 255}));     // the window's backdrop
    EXPECT_EQ(seen->Pixel(110, 60), (Color{60, 0, 200, 255}));    // the canvas
    // Passing null takes the backdrop off the canvas.
    canvas->SetBackdrop(nullptr);
    EXPECT_FALSE(canvas->HasBackdrop());
}
