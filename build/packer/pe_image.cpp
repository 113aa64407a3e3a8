// PE32 and PE32+ headers read defensively (every offset checked against what the file holds)
// and written in place, and the image checksum.
#include "pe_image.h"

#include "error.h"
#include "le_bytes.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace packer {

namespace {

constexpr uint64_t e_lfanew_offset = 0x3C;
constexpr size_t signature_and_coff_size = 4 + 20;
constexpr uint64_t characteristics_in_coff = 4 + 18;
// The CheckSum sits at the same place in both formats: PE32+ widens ImageBase by dropping
// BaseOfData, and the larger stack and heap fields come only after it.
constexpr uint64_t checksum_in_optional = 64;
constexpr uint16_t dll_flag = 0x2000;

std::string hex16(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

std::string read_headers(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string headers(4096, '\0');
    in.read(headers.data(), static_cast<std::streamsize>(headers.size()));
    headers.resize(static_cast<size_t>(in.gcount()));
    return headers;
}

void write_at(const fs::path& file, uint64_t offset, uint32_t value, int width)
{
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    char bytes[4];
    for (int i = 0; i < width; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes, width);
    if (!out) {
        throw packer_error("cannot write the headers of '" + file.u8string() + "'");
    }
}

std::string format_of(const pe_header& header)
{
    if (header.optional_header.size() < 2) {
        return "no optional header";
    }
    const uint16_t magic = get_u16(header.optional_header, 0);
    const architecture_traits* format = traits_of_format(magic);
    return format != nullptr ? format->format : "optional header magic " + hex16(magic);
}

}  // namespace

std::optional<pe_header> read_pe_header(const byte_reader& read)
{
    const std::string dos = read(0, e_lfanew_offset + 4);
    if (dos.size() < e_lfanew_offset + 4 || dos.compare(0, 2, "MZ") != 0) {
        return std::nullopt;
    }
    pe_header header;
    header.offset = get_u32(dos, e_lfanew_offset);
    const std::string coff = read(header.offset, signature_and_coff_size);
    if (coff.size() < signature_and_coff_size || coff.compare(0, 4, std::string_view("PE\0\0", 4)) != 0) {
        return std::nullopt;
    }
    header.machine = get_u16(coff, 4);
    header.characteristics = get_u16(coff, characteristics_in_coff);
    const uint16_t optional_header_size = get_u16(coff, 4 + 16);
    header.optional_header = read(header.offset + signature_and_coff_size, optional_header_size);
    return header;
}

std::optional<pe_header> pe_header_of_bytes(std::string_view bytes)
{
    return read_pe_header([bytes](uint64_t offset, size_t size) {
        return offset >= bytes.size() ? std::string() : std::string(bytes.substr(static_cast<size_t>(offset), size));
    });
}

// Reads SIZE bytes at OFFSET of an open file, fewer where the file ends first.
static std::string read_at(std::ifstream& in, uint64_t offset, size_t size)
{
    std::string bytes(size, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(in ? size : static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

std::optional<pe_header> pe_header_of_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return read_pe_header([&in](uint64_t offset, size_t size) { return read_at(in, offset, size); });
}

namespace {

// The file offset of an RVA through the section table; nullopt outside every section's bytes.
std::optional<uint64_t> offset_of_rva(const byte_reader& read, const pe_header& header, uint32_t rva)
{
    const std::string coff = read(header.offset, signature_and_coff_size);
    const uint16_t sections = get_u16(coff, 4 + 2);
    const uint64_t table = header.offset + signature_and_coff_size + get_u16(coff, 4 + 16);
    const std::string headers = read(table, sections * pe_section_header_size);
    for (uint16_t i = 0; i < sections && (i + 1) * pe_section_header_size <= headers.size(); ++i) {
        const uint64_t at = i * pe_section_header_size;
        const uint32_t start = get_u32(headers, at + 12);
        const uint32_t raw_size = get_u32(headers, at + 16);
        if (rva >= start && rva - start < raw_size) {
            return uint64_t{get_u32(headers, at + 20)} + (rva - start);
        }
    }
    return std::nullopt;
}

// The entry of `id` in the directory at `directory` (an offset in the resource section), or
// with `first` the first entry whatever its ID; its offset field, or nullopt.
std::optional<uint32_t> directory_entry(const byte_reader& read, uint64_t section, uint32_t directory,
                                        std::optional<uint16_t> id)
{
    const std::string head = read(section + directory, 16);
    if (head.size() < 16) {
        return std::nullopt;
    }
    const uint32_t named = get_u16(head, 12);
    const uint32_t count = named + get_u16(head, 14);
    const std::string entries = read(section + directory + 16, count * 8);
    for (uint32_t i = named; i < count && (i + 1) * 8 <= entries.size(); ++i) {
        if (!id || get_u32(entries, i * 8) == *id) {
            return get_u32(entries, i * 8 + 4);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> read_resource(const byte_reader& read, const pe_header& header, uint16_t type,
                                         uint16_t id)
{
    const std::string& optional = header.optional_header;
    const uint64_t directories = optional.size() >= 2 && get_u16(optional, 0) == 0x20b ? 112 : 96;
    if (optional.size() < directories + (pe_resource_directory + 1) * 8) {
        return std::nullopt;
    }
    const uint32_t section_rva = get_u32(optional, directories + pe_resource_directory * 8);
    const std::optional<uint64_t> section = section_rva != 0 ? offset_of_rva(read, header, section_rva) : std::nullopt;
    if (!section) {
        return std::nullopt;
    }
    constexpr uint32_t subdirectory = 0x80000000u;
    const std::optional<uint32_t> by_type = directory_entry(read, *section, 0, type);
    if (!by_type || !(*by_type & subdirectory)) {
        return std::nullopt;
    }
    const std::optional<uint32_t> by_id = directory_entry(read, *section, *by_type & ~subdirectory, id);
    if (!by_id || !(*by_id & subdirectory)) {
        return std::nullopt;
    }
    const std::optional<uint32_t> by_language = directory_entry(read, *section, *by_id & ~subdirectory, 0);
    if (!by_language || (*by_language & subdirectory)) {
        return std::nullopt;
    }
    const std::string data_entry = read(*section + *by_language, 8);
    const std::optional<uint64_t> data = data_entry.size() == 8 ? offset_of_rva(read, header, get_u32(data_entry, 0))
                                                                : std::nullopt;
    if (!data) {
        return std::nullopt;
    }
    const uint32_t size = get_u32(data_entry, 4);
    // No resource the packer writes comes near this; a larger claim is a damaged tree.
    if (size > (uint32_t{64} << 20)) {
        return std::nullopt;
    }
    std::string bytes = read(*data, size);
    return bytes.size() == size ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
}

std::optional<std::string> read_resource_of_file(const fs::path& file, uint16_t type, uint16_t id)
{
    std::ifstream in(file, std::ios::binary);
    const std::optional<pe_header> header = pe_header_of_file(file);
    if (!in || !header) {
        return std::nullopt;
    }
    return read_resource(
        [&in](uint64_t offset, size_t size) { return read_at(in, offset, size); },
        *header, type, id);
}

std::string describe_architecture(const pe_header& header)
{
    const architecture_traits* target = traits_of_machine(header.machine);
    return std::string(target != nullptr ? target->name : "unknown") + " (" + format_of(header) + ", machine " +
           hex16(header.machine) + ")";
}

std::string describe_module(const pe_header& header)
{
    const std::string kind = header.characteristics & dll_flag ? "DLL" : "executable";
    const architecture_traits* target = traits_of_machine(header.machine);
    if (target == nullptr) {
        return (kind == "DLL" ? "a " : "an ") + kind + " for machine " + hex16(header.machine);
    }
    return "a " + std::string(target->bits) + " (" + target->name + ") " + kind;
}

pe_fields locate_pe_fields(std::string_view headers)
{
    const std::optional<pe_header> header = pe_header_of_bytes(headers);
    const architecture_traits* target = header ? traits_of_machine(header->machine) : nullptr;
    if (target == nullptr || header->optional_header.size() < target->data_directories ||
        get_u16(header->optional_header, 0) != target->optional_magic) {
        std::string expected;
        for (const auto& row : architectures()) {
            expected += std::string(expected.empty() ? "" : " or ") + "a " + row.format + " image for " + row.name;
        }
        throw packer_error("the linked file is not " + expected);
    }
    const uint64_t optional = header->offset + signature_and_coff_size;
    return {target->id, header->offset + characteristics_in_coff, optional + checksum_in_optional};
}

void pe_checksum::add(std::string_view bytes)
{
    for (unsigned char byte : bytes) {
        const bool in_field = position_ >= skip_ && position_ < skip_ + 4;
        if (!in_field) {
            sum_ += position_ % 2 == 0 ? byte : static_cast<uint64_t>(byte) << 8;
        }
        ++position_;
    }
}

uint32_t pe_checksum::finish() const
{
    uint64_t folded = sum_;
    while (folded > 0xFFFF) {
        folded = (folded & 0xFFFF) + (folded >> 16);
    }
    return static_cast<uint32_t>(folded + position_);
}

uint32_t file_checksum(const fs::path& file)
{
    pe_checksum sum(locate_pe_fields(read_headers(file)).checksum_offset);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        sum.add(std::string_view(chunk.data(), static_cast<size_t>(in.gcount())));
    }
    return sum.finish();
}

void set_image_fields(const fs::path& file, architecture arch)
{
    const std::string headers = read_headers(file);
    const pe_fields fields = locate_pe_fields(headers);
    const architecture_traits& wanted = traits_of(arch);
    if (fields.arch != arch) {
        throw packer_error("the linked file is " + describe_module(*pe_header_of_bytes(headers)) + ", not " + wanted.name);
    }
    write_at(file, fields.characteristics_offset, wanted.characteristics, 2);
    update_checksum(file);
}

void update_checksum(const fs::path& file)
{
    write_at(file, locate_pe_fields(read_headers(file)).checksum_offset, file_checksum(file), 4);
}

}  // namespace packer
