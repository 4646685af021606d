// 32-bit pictures with transparency, drawn pixel by pixel.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color&) const = default;
};

class Picture {
public:
    // nullptr when the size is not positive or the memory cannot be had.
    static std::unique_ptr<Picture> Create(int width, int height);
    ~Picture();
    int Width() const;
    int Height() const;
    void SetPixel(int x, int y, Color c);   // out of range: ignored
    Color Pixel(int x, int y) const;        // out of range: transparent black
    // Transparent pictures start fully transparent, others opaque white.
    void SetTransparent(bool transparent);
    bool Transparent() const;
    bool SavePng(const std::string& hostPath) const;
    static std::unique_ptr<Picture> LoadPng(const std::string& hostPath);
    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    Picture();
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
