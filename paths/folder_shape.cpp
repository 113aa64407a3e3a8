// The folder-name shape of a template's last component, and the matcher a start uses to tell
// an earlier run's leftover folder from everything else in the same parent folder.
#include "paths/folder_shape.h"

#include "build/constants.h"
#include "paths/run_identity.h"
#include "paths/template_scan.h"

#include <cstddef>
#include <cwchar>

enum part_kind { part_literal, part_digits, part_random };

struct shape_part {
    part_kind kind;
    const wchar_t* text;  // part_literal: the text to match, `length` units
    size_t length;
    int fewest;  // part_digits: the range of the count of digits
    int most;
};

struct folder_shape {
    shape_part parts[shape_part_capacity];
    int count;
};

static wchar_t ascii_upper(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Units a folder name cannot hold, or that would make the text more than one name.
static bool unfit_for_a_name(wchar_t c)
{
    return c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
           c == L'<' || c == L'>' || c == L'|';
}

// The last component starts after the last separator outside a reference.
static const wchar_t* last_component(const wchar_t* text)
{
    const wchar_t* start = text;
    const wchar_t* const end = text + wcslen(text);
    template_piece<wchar_t> piece;
    for (const wchar_t* at = text; next_template_piece(&at, end, &piece);) {
        for (size_t i = 0; piece.kind == template_literal && i < piece.length; ++i) {
            if (piece.text[i] == L'\\' || piece.text[i] == L'/') {
                start = piece.text + i + 1;
            }
        }
    }
    return start;
}

static bool add_part(folder_shape* shape, part_kind kind, const wchar_t* text, size_t length, int fewest, int most)
{
    if (shape->count >= shape_part_capacity) {
        return false;
    }
    shape_part& part = shape->parts[shape->count++];
    part.kind = kind;
    part.text = text;
    part.length = length;
    part.fewest = fewest;
    part.most = most;
    return true;
}

// A build text stands for itself: it is the same in every run of this executable.
static bool add_build_text(folder_shape* shape, const wchar_t* value)
{
    const size_t length = wcslen(value);
    for (size_t i = 0; i < length; ++i) {
        if (unfit_for_a_name(value[i])) {
            return false;
        }
    }
    return length == 0 || add_part(shape, part_literal, value, length, 0, 0);
}

// One reference; false for a variable whose value cannot be bounded. `per_run` is set for the
// values that differ from run to run.
static bool add_variable(folder_shape* shape, const template_piece<wchar_t>& reference, bool* per_run, int* ranged)
{
    switch (template_variable_of(reference.text, reference.length)) {
    case template_variable_pid:
        *per_run = true;
        ++*ranged;
        return add_part(shape, part_digits, nullptr, 0, 1, 10);
    case template_variable_time_us:
        *per_run = true;
        return add_part(shape, part_digits, nullptr, 0, 6, 6);
    case template_variable_random: *per_run = true; return add_part(shape, part_random, nullptr, 0, 0, 0);
    case template_variable_time: ++*ranged; return add_part(shape, part_digits, nullptr, 0, 1, 19);
    case template_variable_company: return add_build_text(shape, build_company);
    case template_variable_product: return add_build_text(shape, build_product);
    case template_variable_version: return add_build_text(shape, build_version);
    case template_variable_file_version: return add_build_text(shape, build_file_version);
    case template_variable_product_version: return add_build_text(shape, build_product_version);
    // The folders ({TEMP}, {PROGRAM}, ...), PAYLOAD_HASH and unknown names.
    default: return false;
    }
}

static bool add_literal(folder_shape* shape, const template_piece<wchar_t>& literal)
{
    for (size_t i = 0; i < literal.length; ++i) {
        if (literal.text[i] == L'}' || unfit_for_a_name(literal.text[i])) {
            return false;
        }
    }
    return add_part(shape, part_literal, literal.text, literal.length, 0, 0);
}

static bool build_shape(const wchar_t* template_text, folder_shape* shape)
{
    shape->count = 0;
    bool per_run = false;
    int ranged = 0;
    wchar_t last_unit = L'\0';
    const wchar_t* const end = template_text + wcslen(template_text);
    template_piece<wchar_t> piece;
    for (const wchar_t* at = last_component(template_text); next_template_piece(&at, end, &piece);) {
        if (piece.kind == template_reference) {
            if (!add_variable(shape, piece, &per_run, &ranged)) {
                return false;
            }
            last_unit = L'}';
        } else if (piece.kind == template_literal) {
            if (!add_literal(shape, piece)) {
                return false;
            }
            last_unit = piece.text[piece.length - 1];
        } else {
            // A brace left open, or opened again, has no shape.
            return false;
        }
    }
    // The full-path step drops dots and blanks at the end of a name: the folder made would not
    // have the template's shape.
    return per_run && ranged <= shape_variable_length_limit && last_unit != L'.' && last_unit != L' ';
}

static bool match_from(const folder_shape* shape, int index, const wchar_t* name)
{
    if (index == shape->count) {
        return *name == L'\0';
    }
    const shape_part& part = shape->parts[index];
    if (part.kind == part_literal) {
        for (size_t i = 0; i < part.length; ++i) {
            if (name[i] == L'\0' || ascii_upper(name[i]) != ascii_upper(part.text[i])) {
                return false;
            }
        }
        return match_from(shape, index + 1, name + part.length);
    }
    if (part.kind == part_random) {
        for (size_t i = 0; i < random_token_length; ++i) {
            if (name[i] == L'\0' || !is_random_token_unit(name[i], i)) {
                return false;
            }
        }
        return match_from(shape, index + 1, name + random_token_length);
    }
    int digits = 0;
    while (digits < part.most && name[digits] >= L'0' && name[digits] <= L'9') {
        ++digits;
    }
    for (; digits >= part.fewest && digits > 0; --digits) {
        if (match_from(shape, index + 1, name + digits)) {
            return true;
        }
    }
    return false;
}

bool template_has_folder_shape(const wchar_t* template_text)
{
    folder_shape shape;
    return build_shape(template_text, &shape);
}

bool folder_name_has_shape(const wchar_t* template_text, const wchar_t* name)
{
    folder_shape shape;
    if (!build_shape(template_text, &shape) || wcslen(name) > shape_name_limit) {
        return false;
    }
    return match_from(&shape, 0, name);
}
