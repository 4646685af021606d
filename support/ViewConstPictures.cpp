// Pixel-string pictures.
#include "support/ViewConst.h"

#include <algorithm>

#include "support/GlobalsLu.h"

namespace ViewConst {

namespace {
constexpr std::size_t kExpandLimit = 50'000'000;
// The memory a picture's pixels may take, at four bytes a pixel. It stands for the failed
// allocation: a size that would take gigabytes and minutes before the window comes up is refused
// at once, whatever its shape, while a small picture that is merely wide or tall is drawn.
constexpr std::int64_t kMaxPixelBytes = 64ll << 20;
constexpr std::int64_t kMaxPixels = kMaxPixelBytes / 4;

// A run count as the setup texts write it: decimal digits with an optional sign and fraction,
// cut toward zero; anything else counts as 0.
std::int64_t RunCount(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (v > static_cast<std::int64_t>(kExpandLimit)) continue;   // already past any limit
        v = v * 10 + (s[i] - '0');
    }
    return negative ? -v : v;
}
}  // namespace

bool PixelStringExpand(std::string& text) {
    std::size_t open = text.find('[');
    if (open == std::string::npos) return true;
    if (open == 0) return false;   // no run character before it
    std::string out;
    out.reserve(std::min(kExpandLimit, text.size() * 2));
    out.append(text, 0, open - 1);
    while (open != std::string::npos) {
        std::size_t close = text.find(']', open);
        if (close == std::string::npos) return false;
        const char run = text[open - 1];
        std::int64_t count = RunCount(std::string_view(text).substr(open + 1, close - open - 1));
        if (count > 0) {
            if (static_cast<std::uint64_t>(count) > kExpandLimit - out.size()) return false;
            out.append(static_cast<std::size_t>(count), run);
        }
        open = text.find('[', close);
        std::size_t stop = open == std::string::npos ? text.size() : open - 1;
        if (stop > close + 1) {
            if (stop - close - 1 > kExpandLimit - out.size()) return false;
            out.append(text, close + 1, stop - close - 1);
        }
    }
    text = std::move(out);
    return true;
}

std::unique_ptr<platform::Picture> PixelStringToPicture(std::int64_t width, std::int64_t height,
                                                        const std::string& pixelString) {
    if (pixelString.empty()) return nullptr;
    auto fail = []() -> std::unique_ptr<platform::Picture> {
        GlobalsLu::gConflictType = 39;
        GlobalsLu::PoseConflictDialog();
        return nullptr;
    };
    // Divided, not multiplied, so that no size overflows on the way.
    if (width <= 0 || height <= 0 || width > kMaxPixels / height) return fail();
    const std::int64_t n = width * height;
    std::string text = pixelString;
    if (!PixelStringExpand(text)) return fail();
    // More digits than the pixels need: the text does not match its size.
    if (static_cast<std::uint64_t>(text.size()) > static_cast<std::uint64_t>(6 * n)) return fail();
    std::unique_ptr<platform::Picture> pic;
    try {
        pic = platform::Picture::Create(static_cast<int>(width), static_cast<int>(height));
    } catch (...) {
        pic = nullptr;
    }
    if (!pic) return fail();
    // Missing digits at the end read as zero bytes (black), as an unfilled buffer would.
    std::string rgb(3, '\0');
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            std::size_t at = static_cast<std::size_t>(6 * (y * width + x));
            char digits[6] = {0, 0, 0, 0, 0, 0};
            if (at < text.size()) std::copy_n(text.data() + at, std::min<std::size_t>(6, text.size() - at), digits);
            MemoryBlockHexToByte(std::string_view(digits, 6), rgb, 3);
            pic->SetPixel(static_cast<int>(x), static_cast<int>(y),
                          platform::Color{static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
                                          static_cast<std::uint8_t>(rgb[2]), 255});
        }
    }
    return pic;
}

}  // namespace ViewConst
