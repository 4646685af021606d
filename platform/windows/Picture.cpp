/*
 * Picture keeps an ARGB32 QImage behind its Impl, and only Create and LoadPng make one. The
 * transparent flag decides whether SetPixel keeps the colour's alpha. The drawn flag marks a
 * picture holding content, so a transparency switch repaints only a blank picture. ImageOf gives
 * window code, such as SetBackdrop, the image.
 */
#include "platform/windows/Picture.h"

#include <QImage>

#include "platform/windows/WindowImpl.h"

namespace platform {

// drawn is set by any SetPixel inside the picture and by LoadPng.
struct Picture::Impl {
    QImage image;
    bool transparent = false;
    bool drawn = false;
};

// A picture without an Impl yields a null image.
QImage ImageOf(const Picture& p) { return p.impl() ? p.impl()->image : QImage(); }

Picture::Picture() : impl_(std::make_unique<Impl>()) {}
Picture::~Picture() = default;

std::unique_ptr<Picture> Picture::Create(int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    // Guard the byte count before Qt tries: 4 bytes a pixel must fit comfortably.
    if (static_cast<long long>(width) * height > (1LL << 28)) return nullptr;
    std::unique_ptr<Picture> p(new Picture);
    p->impl_->image = QImage(width, height, QImage::Format_ARGB32);
    if (p->impl_->image.isNull()) return nullptr;
    // A new picture starts opaque white, matching the default non-transparent kind.
    p->impl_->image.fill(QColor(255, 255, 255, 255));
    return p;
}

int Picture::Width() const { return impl_->image.width(); }
int Picture::Height() const { return impl_->image.height(); }

void Picture::SetPixel(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
    // On an opaque picture, a colour with alpha 0 is still written with alpha 255.
    const int alpha = impl_->transparent ? c.a : 255;
    impl_->image.setPixel(x, y, qRgba(c.r, c.g, c.b, alpha));
    impl_->drawn = true;
}

Color Picture::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return Color{0, 0, 0, 0};
    QRgb v = impl_->image.pixel(x, y);
    return Color{static_cast<std::uint8_t>(qRed(v)), static_cast<std::uint8_t>(qGreen(v)),
                 static_cast<std::uint8_t>(qBlue(v)), static_cast<std::uint8_t>(qAlpha(v))};
}

void Picture::SetTransparent(bool transparent) {
    if (transparent == impl_->transparent) return;
    impl_->transparent = transparent;
    // A fresh picture starts over in its new kind; drawn pixels are kept.
    if (!impl_->drawn) impl_->image.fill(transparent ? QColor(0, 0, 0, 0) : QColor(255, 255, 255, 255));
}

bool Picture::Transparent() const { return impl_->transparent; }

bool Picture::SavePng(const std::string& hostPath) const {
    return impl_->image.save(QString::fromStdString(hostPath), "PNG");
}

std::unique_ptr<Picture> Picture::LoadPng(const std::string& hostPath) {
    QImage img;
    if (!img.load(QString::fromStdString(hostPath), "PNG") || img.isNull()) return nullptr;
    std::unique_ptr<Picture> p(new Picture);
    // The picture counts as drawn, so a later SetTransparent keeps the loaded pixels rather than
    // refilling them.
    p->impl_->transparent = img.hasAlphaChannel();
    p->impl_->image = img.convertToFormat(QImage::Format_ARGB32);
    p->impl_->drawn = true;
    return p;
}

}  // namespace platform
