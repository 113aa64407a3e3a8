/* The stub's place for what a pack fills in: the section .veldra, the image's last before the
   resources, laid out as build/place_layout.h describes it; each field is put at its offset
   there, so that a field grown past the next one stops the assembler. The stub carries empty
   texts, the default template and a block of no bytes, so that it run as it is stops with the
   header message. */
#include "build/place_layout.h"

#define VELDRA_CONCAT_(a, b) a##b
#define VELDRA_CONCAT(a, b) VELDRA_CONCAT_(a, b)
#define VELDRA_SYMBOL(name) VELDRA_CONCAT(__USER_LABEL_PREFIX__, name)
#define VELDRA_FIELD(name, offset) \
    .org .Lplace + (offset); \
    .globl VELDRA_SYMBOL(name); \
VELDRA_SYMBOL(name):
#define VELDRA_TEXT(name, offset, units, value) \
    VELDRA_FIELD(name, offset) \
    .string16 value; \
    .org VELDRA_SYMBOL(name) + 2 * (units)
#define VELDRA_IDENTITY_TEXT(name, index) \
    VELDRA_TEXT(name, VELDRA_PLACE_TEXTS + (index) * 2 * VELDRA_IDENTITY_TEXT_UNITS, VELDRA_IDENTITY_TEXT_UNITS, "")

    .section .veldra,"dr"
    .p2align 3
.Lplace:
    .byte VELDRA_PLACE_MAGIC_BYTES
VELDRA_FIELD(attached_block_size, VELDRA_PLACE_SIZE_FIELD)
    .long 0
VELDRA_FIELD(build_options, VELDRA_PLACE_OPTIONS_FIELD)
    .long 0
VELDRA_IDENTITY_TEXT(build_company, 0)
VELDRA_IDENTITY_TEXT(build_product, 1)
VELDRA_IDENTITY_TEXT(build_version, 2)
VELDRA_IDENTITY_TEXT(build_file_version, 3)
VELDRA_IDENTITY_TEXT(build_product_version, 4)
#if VELDRA_IDENTITY_TEXT_COUNT != 5
#error "every identity text of the place has its line here"
#endif
VELDRA_TEXT(unpack_dir_template, VELDRA_PLACE_TEMPLATE, VELDRA_TEMPLATE_TEXT_UNITS, VELDRA_DEFAULT_TEMPLATE)
VELDRA_FIELD(attached_block, VELDRA_PLACE_BLOCK)

/* The stub's version, in the image's read-only data apart from the place: "veldra launcher
   stub version " and the version, then a zero byte (build/packer/version.cpp reads it). */
    .section .rdata,"dr"
    .ascii "veldra launcher stub version "
    .asciz VELDRA_VERSION_TEXT
