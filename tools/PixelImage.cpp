/*
 * Turns a picture file into the PixelField string. The picture is laid over a white canvas, each
 * pixel is written as six hexadecimal digits, and the whole string is then shortened by Compress.
 */
#include "tools/PixelImage.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

namespace PixelImage {

std::string Compress(const std::string& plain) {
    std::string out;
    for (std::size_t i = 0; i < plain.size();) {
        std::size_t j = i;
        while (j < plain.size() && plain[j] == plain[i]) ++j;
        std::size_t run = j - i;
        // Runs are counted over plain characters, across pixel boundaries: a black pixel then a
        // white one, "000000FFFFFF", becomes "0[6]F[6]", while "FFFF" stays as it is.
        if (run >= 5)
            out += plain[i] + std::string("[") + std::to_string(run) + "]";
        else
            out.append(run, plain[i]);
        i = j;
    }
    return out;
}

bool FromPictureFile(const std::string& path, PixelField& out, std::string& error) {
    QImage source(QString::fromStdString(path));
    if (source.isNull()) {
        error = "cannot read picture " + path;
        return false;
    }
    // The white fill under the painted picture is what lays transparent pixels on white. The
    // painter's scope ends before any pixel is read.
    QImage flat(source.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, source);
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string plain;
    plain.reserve(static_cast<std::size_t>(flat.width()) * flat.height() * 6);
    for (int y = 0; y < flat.height(); ++y) {
        for (int x = 0; x < flat.width(); ++x) {
            QRgb p = flat.pixel(x, y);
            for (int v : {qRed(p), qGreen(p), qBlue(p)}) {
                plain += kHex[(v >> 4) & 15];
                plain += kHex[v & 15];
            }
        }
    }
    out.pixels = Compress(plain);
    out.width = flat.width();
    out.height = flat.height();
    return true;
}

}  // namespace PixelImage
