// A .bmp file checked field by field against its own length before any of it is carried: the
// launcher draws these bytes as they are, so whatever it could misread is refused here.
#include "splash.h"

#include "build/splash_resource.h"
#include "error.h"
#include "le_bytes.h"

#include <fstream>

namespace fs = std::filesystem;

namespace packer {

namespace {

constexpr size_t file_header_size = 14;
constexpr uint32_t info_header_size = 40;
constexpr uint32_t bi_rgb = 0;
constexpr uint64_t max_splash_file = uint64_t{64} << 20;

int32_t get_i32(const std::string& bytes, size_t at)
{
    return static_cast<int32_t>(get_u32(bytes, at));
}

}  // namespace

splash_image splash_of_bytes(const std::string& bytes, const std::string& name)
{
    const std::string refusal = "splash '" + name + "' is not a bitmap the launcher can show: ";
    if (bytes.size() < file_header_size + info_header_size || bytes[0] != 'B' || bytes[1] != 'M') {
        throw packer_error(refusal + "no BMP file header (BM) and BITMAPINFOHEADER at its start");
    }
    const uint32_t bits_offset = get_u32(bytes, 10);
    const std::string info = bytes.substr(file_header_size);
    if (get_u32(info, 0) != info_header_size) {
        throw packer_error(refusal + "its header is not a BITMAPINFOHEADER (40 bytes)");
    }
    const int32_t width = get_i32(info, 4);
    const int32_t height = get_i32(info, 8);
    const uint16_t planes = get_u16(info, 12);
    const uint16_t bits = get_u16(info, 14);
    const uint32_t compression = get_u32(info, 16);
    uint32_t colors = get_u32(info, 32);
    if (planes != 1 || !(bits == 8 || bits == 24 || bits == 32) || compression != bi_rgb) {
        throw packer_error(refusal + "only uncompressed 8, 24 and 32 bits per pixel are taken");
    }
    const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
    if (width <= 0 || rows == 0 || width > splash_max_side || rows > splash_max_side) {
        throw packer_error(refusal + "its size " + std::to_string(width) + " x " + std::to_string(height) +
                           " is outside 1 to " + std::to_string(splash_max_side) + " pixels a side");
    }
    if (bits == 8 && colors == 0) {
        colors = 256;
    }
    if (bits == 8 ? colors > 256 : colors != 0) {
        throw packer_error(refusal + "its colour table of " + std::to_string(colors) + " entries does not fit " +
                           std::to_string(bits) + " bits per pixel");
    }
    const uint64_t table_end = file_header_size + info_header_size + uint64_t{4} * colors;
    const uint64_t row_size = (uint64_t(width) * bits + 31) / 32 * 4;
    const uint64_t pixels_size = row_size * uint64_t(rows);
    if (bits_offset < table_end || uint64_t{bits_offset} + pixels_size > bytes.size()) {
        throw packer_error(refusal + "its pixels (" + std::to_string(pixels_size) + " bytes from offset " +
                           std::to_string(bits_offset) + ") lie outside the file of " +
                           std::to_string(bytes.size()) + " bytes");
    }
    splash_image image;
    image.width = width;
    image.height = static_cast<int32_t>(rows);
    image.bit_count = bits;
    // The header, the table and the rows back to back, the colour count made explicit, so that
    // the launcher finds every part where the header says.
    image.dib = bytes.substr(file_header_size, static_cast<size_t>(table_end - file_header_size));
    set_u32(image.dib, 32, colors);
    image.dib.append(bytes, bits_offset, static_cast<size_t>(pixels_size));
    image.timeout_seconds = splash_default_timeout_seconds;
    return image;
}

splash_image read_splash(const fs::path& file)
{
    std::error_code error;
    const bool regular = fs::is_regular_file(file, error);
    const uint64_t size = regular ? fs::file_size(file, error) : 0;
    std::ifstream in(file, std::ios::binary);
    if (!regular || error || !in) {
        throw packer_error("cannot read the splash '" + file.u8string() + "'");
    }
    if (size > max_splash_file) {
        throw packer_error("splash '" + file.u8string() + "' is not a bitmap the launcher can show: larger than 64 MiB");
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
        throw packer_error("cannot read the splash '" + file.u8string() + "'");
    }
    return splash_of_bytes(bytes, file.u8string());
}

}  // namespace packer
