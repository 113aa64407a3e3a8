/* The four launcher stubs (both architectures, console and windowed) as read-only data of a
   distribution's packer, for ELF and for PE alike. VELDRA_STUB_X86, VELDRA_STUB_X64,
   VELDRA_STUB_X86_WINDOWED and VELDRA_STUB_X64_WINDOWED name the files. */
#define VELDRA_CONCAT_(a, b) a##b
#define VELDRA_CONCAT(a, b) VELDRA_CONCAT_(a, b)
#define VELDRA_SYMBOL(name) VELDRA_CONCAT(__USER_LABEL_PREFIX__, name)

#ifdef _WIN32
    .section .rdata,"dr"
#else
    .section .rodata
#endif

#define VELDRA_CARRIED(name, file) \
    .globl VELDRA_SYMBOL(name); \
    .globl VELDRA_SYMBOL(name##_end); \
    .p2align 4; \
VELDRA_SYMBOL(name): \
    .incbin file; \
VELDRA_SYMBOL(name##_end):

VELDRA_CARRIED(veldra_stub_x86, VELDRA_STUB_X86)
VELDRA_CARRIED(veldra_stub_x64, VELDRA_STUB_X64)
VELDRA_CARRIED(veldra_stub_x86_windowed, VELDRA_STUB_X86_WINDOWED)
VELDRA_CARRIED(veldra_stub_x64_windowed, VELDRA_STUB_X64_WINDOWED)

#ifndef _WIN32
    .section .note.GNU-stack,"",@progbits
#endif
