// The splash: a .bmp file read and checked, and the packed DIB it becomes, as the launcher draws it.
#include "error.h"
#include "host_kit.h"
#include "le_bytes.h"
#include "splash.h"

#include <gtest/gtest.h>

using namespace packer;

namespace {

struct bmp_fields {
    int32_t width = 3;
    int32_t height = 2;
    uint16_t bits = 24;
    uint32_t colors = 0;       // biClrUsed as written
    uint32_t table = 0;        // colour entries actually written
    uint32_t gap = 0;          // bytes between the table and the pixels
    uint32_t header = 40;
    uint32_t compression = 0;
};

std::string info_header(const bmp_fields& f)
{
    std::string h;
    append_u32(h, f.header);
    append_u32(h, static_cast<uint32_t>(f.width));
    append_u32(h, static_cast<uint32_t>(f.height));
    append_u16(h, 1);
    append_u16(h, f.bits);
    append_u32(h, f.compression);
    append_u32(h, 0);
    append_u32(h, 2835);
    append_u32(h, 2835);
    append_u32(h, f.colors);
    append_u32(h, 0);
    return h;
}

std::string pixels_of(const bmp_fields& f)
{
    const int32_t rows = f.height < 0 ? -f.height : f.height;
    // Sizes the packer refuses get no pixels: their rows would not fit in memory.
    if (f.width <= 0 || f.width > 4096 || rows > 4096) {
        return "";
    }
    const size_t row = (static_cast<size_t>(f.width) * f.bits + 31) / 32 * 4;
    std::string pixels;
    for (size_t i = 0; i < row * static_cast<size_t>(rows); ++i) {
        pixels += static_cast<char>(i * 7 + 1);
    }
    return pixels;
}

std::string table_of(uint32_t entries)
{
    std::string table;
    for (uint32_t i = 0; i < entries; ++i) {
        append_u32(table, i * 0x010101u);
    }
    return table;
}

std::string bmp(const bmp_fields& f)
{
    const uint32_t offset = 14 + 40 + 4 * f.table + f.gap;
    const std::string pixels = pixels_of(f);
    std::string file = "BM";
    append_u32(file, offset + static_cast<uint32_t>(pixels.size()));
    append_u32(file, 0);
    append_u32(file, offset);
    file += info_header(f) + table_of(f.table) + std::string(f.gap, '\xEE') + pixels;
    return file;
}

}  // namespace

TEST(Splash, ABitmapBecomesItsHeaderTableAndRowsBackToBack)
{
    struct good_case {
        const char* what;
        bmp_fields fields;
        uint32_t table;  // entries the DIB carries
        int32_t height;  // as drawn
    };
    const good_case cases[] = {
        {"24 bits, rows padded to 4 bytes", {3, 2, 24}, 0, 2},
        {"32 bits, top-down", {5, -4, 32}, 0, 4},
        {"8 bits, a full table left implicit", {4, 4, 8, 0, 256}, 256, 4},
        {"8 bits, a short table", {4, 1, 8, 16, 16}, 16, 1},
        {"a gap before the pixels", {2, 2, 24, 0, 0, 10}, 0, 2},
    };
    for (const good_case& each : cases) {
        const splash_image image = splash_of_bytes(bmp(each.fields), "s.bmp");
        bmp_fields expected_header = each.fields;
        expected_header.colors = each.table;
        EXPECT_EQ(info_header(expected_header) + table_of(each.table) + pixels_of(each.fields), image.dib)
            << each.what;
        EXPECT_EQ(each.fields.width, image.width) << each.what;
        EXPECT_EQ(each.height, image.height) << each.what;
        EXPECT_EQ(10u, image.timeout_seconds) << each.what;
    }
}

TEST(Splash, WhatTheLauncherCannotDrawIsRefusedWithOneLineSayingWhy)
{
    const std::string start = "splash 's.bmp' is not a bitmap the launcher can show: ";
    const std::string no_header = "no BMP file header (BM) and BITMAPINFOHEADER at its start";
    std::string wrong_magic = bmp({});
    wrong_magic[0] = 'M';
    std::string truncated = bmp({});
    truncated.pop_back();
    std::string offset_in_header = bmp({});
    offset_in_header[10] = 20;
    std::string offset_far = bmp({});
    append_u32(offset_far, 0);
    offset_far.replace(10, 4, std::string("\xff\xff\xff\x7f", 4));
    bmp_fields v5;
    v5.header = 124;
    bmp_fields rle;
    rle.bits = 8;
    rle.compression = 1;
    rle.table = 256;
    const std::pair<std::string, std::string> cases[] = {
        {"", no_header},
        {"GIF89a and then some more bytes than any header takes, to be sure of it", no_header},
        {bmp({}).substr(0, 30), no_header},
        {wrong_magic, no_header},
        {truncated, "its pixels (24 bytes from offset 54) lie outside the file of 77 bytes"},
        {offset_in_header, "its pixels (24 bytes from offset 20) lie outside the file of 78 bytes"},
        {offset_far, "its pixels (24 bytes from offset 2147483647) lie outside the file of 82 bytes"},
        {bmp(v5), "its header is not a BITMAPINFOHEADER (40 bytes)"},
        {bmp(rle), "only uncompressed 8, 24 and 32 bits per pixel are taken"},
        {bmp({3, 2, 16}), "only uncompressed 8, 24 and 32 bits per pixel are taken"},
        {bmp({3, 2, 1}), "only uncompressed 8, 24 and 32 bits per pixel are taken"},
        {bmp({0, 2, 24}), "its size 0 x 2 is outside 1 to 4096 pixels a side"},
        {bmp({3, 0, 24}), "its size 3 x 0 is outside 1 to 4096 pixels a side"},
        {bmp({-3, 2, 24}), "its size -3 x 2 is outside 1 to 4096 pixels a side"},
        {bmp({4097, 1, 24}), "its size 4097 x 1 is outside 1 to 4096 pixels a side"},
        {bmp({1, -4097, 24}), "its size 1 x -4097 is outside 1 to 4096 pixels a side"},
        {bmp({1, 1, 8, 257, 257}), "its colour table of 257 entries does not fit 8 bits per pixel"},
        {bmp({1, 1, 24, 2, 2}), "its colour table of 2 entries does not fit 24 bits per pixel"},
    };
    for (const auto& [bytes, why] : cases) {
        EXPECT_EQ(start + why, refusal([&] { splash_of_bytes(bytes, "s.bmp"); })) << why;
    }
}

// A height of INT32_MIN has no positive counterpart in 32 bits; it must be refused, not wrapped.
TEST(Splash, TheMostNegativeHeightIsRefused)
{
    EXPECT_EQ("splash 's.bmp' is not a bitmap the launcher can show: its size 1 x -2147483648 is outside 1 to "
              "4096 pixels a side",
              refusal([&] { splash_of_bytes(bmp({1, 1, 24}).replace(22, 4, std::string("\0\0\0\x80", 4)), "s.bmp"); }));
}
