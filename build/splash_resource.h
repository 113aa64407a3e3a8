// Where a pack keeps its splash screen, read by the packer, the launcher and the tests alike: the
// image as a packed DIB and its time limit in seconds, both language-neutral resources.
#ifndef VELDRA_BUILD_SPLASH_RESOURCE_H
#define VELDRA_BUILD_SPLASH_RESOURCE_H

// RT_BITMAP: BITMAPINFOHEADER, the colour table, then the rows, as a .bmp file holds them after
// its BITMAPFILEHEADER.
enum { splash_bitmap_type = 2, splash_bitmap_id = 1 };
// RT_RCDATA: the time limit in seconds, four bytes little-endian.
enum { splash_timeout_type = 10, splash_timeout_id = 1 };
enum { splash_default_timeout_seconds = 10, splash_max_timeout_seconds = 3600 };
// The largest side the packer takes; a splash is a picture, not a wallpaper.
enum { splash_max_side = 4096 };

#endif
