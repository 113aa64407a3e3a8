// The stub's section .veldra, the place a pack fills in: its layout, its option bits and the
// default template, read by build/attached_block.S through the preprocessor and by the launcher,
// the packer and the tests. Offsets count from the section's first byte:
//   0      8 bytes magic "VELDRA" 0x1A 0x01
//   8      attached_block_size, 32 bits little-endian: the block's length
//   12     build_options, 32 bits little-endian: switches a pack sets, zero by default
//   16     build_company, build_product, build_version, build_file_version,
//          build_product_version: 1,024 UTF-16 units each, the text then zeros
//   10256  unpack_dir_template: 4,096 UTF-16 units
//   18448  attached_block: the block, to the section's end
#ifndef VELDRA_BUILD_PLACE_LAYOUT_H
#define VELDRA_BUILD_PLACE_LAYOUT_H

// Plain numbers and texts first, for the assembler.
#define VELDRA_PLACE_MAGIC_BYTES 0x56, 0x45, 0x4C, 0x44, 0x52, 0x41, 0x1A, 0x01
#define VELDRA_PLACE_SIZE_FIELD 8
#define VELDRA_PLACE_OPTIONS_FIELD 12
#define VELDRA_PLACE_TEXTS 16
#define VELDRA_IDENTITY_TEXT_COUNT 5
#define VELDRA_IDENTITY_TEXT_UNITS 1024
#define VELDRA_TEMPLATE_TEXT_UNITS 4096
#define VELDRA_PLACE_TEMPLATE (VELDRA_PLACE_TEXTS + VELDRA_IDENTITY_TEXT_COUNT * 2 * VELDRA_IDENTITY_TEXT_UNITS)
#define VELDRA_PLACE_BLOCK (VELDRA_PLACE_TEMPLATE + 2 * VELDRA_TEMPLATE_TEXT_UNITS)
// --sweep off: a start leaves earlier runs' leftover folders alone.
#define VELDRA_OPTION_NO_SWEEP 1
// --unpack-mode cached: the unpack folder outlives the run, is checked against the file table
// at each start and unpacked only when it differs (launcher/cache.cpp).
#define VELDRA_OPTION_CACHED_UNPACK 2
// The unpack folder of a pack that names none; a string literal in the assembler's and the
// compilers' common escapes, given its width with VELDRA_PREFIXED_TEXT.
#define VELDRA_DEFAULT_TEMPLATE "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}"

#define VELDRA_PREFIXED_TEXT_(prefix, text) prefix##text
// `prefix` L (wchar_t, the launcher) or u (char16_t, the packer) before a narrow literal.
#define VELDRA_PREFIXED_TEXT(prefix, text) VELDRA_PREFIXED_TEXT_(prefix, text)

#ifndef __ASSEMBLER__
#include <stdint.h>

constexpr uint32_t build_option_no_sweep = VELDRA_OPTION_NO_SWEEP;
constexpr uint32_t build_option_cached_unpack = VELDRA_OPTION_CACHED_UNPACK;

constexpr unsigned char place_magic[] = {VELDRA_PLACE_MAGIC_BYTES};
constexpr uint64_t place_size_field = VELDRA_PLACE_SIZE_FIELD;
constexpr uint64_t place_options_field = VELDRA_PLACE_OPTIONS_FIELD;
constexpr uint64_t place_texts = VELDRA_PLACE_TEXTS;
constexpr uint64_t identity_text_count = VELDRA_IDENTITY_TEXT_COUNT;
constexpr uint64_t identity_text_units = VELDRA_IDENTITY_TEXT_UNITS;
constexpr uint64_t template_text_units = VELDRA_TEMPLATE_TEXT_UNITS;
constexpr uint64_t place_template = VELDRA_PLACE_TEMPLATE;
constexpr uint64_t place_block = VELDRA_PLACE_BLOCK;

static_assert(place_size_field == sizeof(place_magic), "the length follows the magic");
static_assert(place_options_field == place_size_field + 4 && place_texts == place_options_field + 4,
              "the two 32-bit fields lie side by side before the texts");
static_assert(place_block == 18448 && place_block % 8 == 0, "the block starts where every stub has it, aligned");
#endif

#endif
