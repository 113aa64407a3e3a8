// A prebuilt launcher stub and the executable a pack makes of it, with no compiler or linker:
// the stub's last section (.veldra) grows to hold the build constants and the block, and the
// resources follow as a new last section; the headers are set to describe both.
#ifndef VELDRA_PACKER_STUB_IMAGE_H
#define VELDRA_PACKER_STUB_IMAGE_H

#include "architecture.h"
#include "identity.h"
#include "output_file.h"
#include "pe_image.h"
#include "build/place_layout.h"
#include "payload/block_format.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace packer {

// The two forms of a stub, built from the same code: a console program, or a windowed one that
// the system starts with no console (pack --windowed). Only the image's Subsystem field differs.
enum class launcher_form { console, windowed };
constexpr uint16_t subsystem_windows_gui = 2;
constexpr uint16_t subsystem_windows_console = 3;
// "console" or "windowed".
const char* form_name(launcher_form form);
// The form an image's header gives: "console", "windowed", or "subsystem N" for another one.
std::string form_of_image(const pe_header& header);
// The form an image's Subsystem field gives; nullopt for any other subsystem.
std::optional<launcher_form> form_of_subsystem(uint16_t subsystem);

// The stub's file name for a target: veldra-stub-x86.exe, veldra-stub-x64.exe, and
// veldra-stub-x86-windowed.exe, veldra-stub-x64-windowed.exe.
std::string stub_file_name(architecture arch, launcher_form form = launcher_form::console);

// Where a pack takes its stub from: `given` (--stub) when not empty; else the file of that
// name beside the packer, in `packer_dir`; else the build's, <launcher_root>/<arch>/.
std::filesystem::path find_stub(architecture arch, const std::filesystem::path& given,
                                const std::filesystem::path& packer_dir, const std::filesystem::path& launcher_root,
                                launcher_form form = launcher_form::console);

struct stub_image {
    architecture arch = default_architecture;
    std::string bytes;  // the whole stub
    uint64_t optional = 0;       // file offset of the optional header
    uint64_t section_table = 0;  // file offset of the section table
    uint16_t section_count = 0;
};

// Reads and checks a stub for `arch`: a PE image of that target whose last section is the
// place, with its magic, ending the file, and room in the headers for one more section.
// Throws packer_error with one line naming the file otherwise.
stub_image read_stub(const std::filesystem::path& file, architecture arch);
stub_image stub_of_bytes(std::string bytes, const std::string& name, architecture arch);
// The image's Subsystem field, at the same offset in PE32 and PE32+ optional headers.
uint16_t stub_subsystem(const stub_image& stub);

// Writes the executable to `out`: the stub with its place filled in, the block's `block_size`
// bytes read from `block_file`, the file table when not empty (at file_table_offset), and
// `resource_section` (laid out for resource_rva() of carried_size()), then puts the image's
// checksum in the file, through `out`.
uint64_t carried_size(uint64_t block_size, const std::string& file_table);
uint32_t resource_rva(const stub_image& stub, uint64_t carried_size);
void write_launcher(const stub_image& stub, const build_identity& identity, const std::filesystem::path& block_file,
                    uint64_t block_size, const std::string& file_table, const std::string& resource_section,
                    output_file& out);

}  // namespace packer

#endif
