// The optional splash screen: a .bmp file read and checked, and the resources it becomes
// (build/splash_resource.h) with its time limit.
#ifndef VELDRA_PACKER_SPLASH_H
#define VELDRA_PACKER_SPLASH_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace packer {

struct splash_image {
    std::string dib;  // empty: no splash
    uint32_t timeout_seconds = 0;
    int32_t width = 0;
    int32_t height = 0;  // as drawn, whatever the row order
    uint16_t bit_count = 0;
};

// The packed DIB of a .bmp file (BITMAPFILEHEADER, BITMAPINFOHEADER, uncompressed 8, 24 or
// 32 bits per pixel). Anything else is refused with one line: "splash 'FILE' is not a bitmap
// the launcher can show: <why>".
splash_image splash_of_bytes(const std::string& bytes, const std::string& name);
splash_image read_splash(const std::filesystem::path& file);

}  // namespace packer

#endif
