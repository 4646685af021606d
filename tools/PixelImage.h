// Pictures as pixel strings: six upper-case hexadecimal digits RRGGBB per pixel, rows from the
// top, with runs of one character written as that character followed by "[" count "]".
#pragma once
#include <string>

namespace PixelImage {

struct PixelField {
    std::string pixels;
    int width = 0;
    int height = 0;
};

// Reads a PNG (or any picture Qt reads); transparent pixels are laid on white. False with
// `error` set when the file cannot be read.
bool FromPictureFile(const std::string& path, PixelField& out, std::string& error);
// Writes runs of five or more equal characters as run groups.
std::string Compress(const std::string& plain);

}  // namespace PixelImage
