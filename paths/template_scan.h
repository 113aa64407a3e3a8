// The one reading of a template's text, for the launcher's expander, the sweep's folder shape
// and the packer's check: literal runs and {NAME} references, as the launcher expands them.
// Each reader decides what a brace left open or opened again means to it.
#ifndef VELDRA_PATHS_TEMPLATE_SCAN_H
#define VELDRA_PATHS_TEMPLATE_SCAN_H

#include "paths/template_variables.h"

#include <stddef.h>

enum template_piece_kind {
    // Text copied as it is; a "}" outside a reference is literal text too.
    template_literal,
    // {NAME}: `text` is the name, without the braces.
    template_reference,
    // "{NAME" and then another "{": the name so far is dropped, and the next piece starts at
    // the new brace ({abc{TEMP} expands as {TEMP}).
    template_reopened,
    // "{NAME" at the end of the text, never closed.
    template_unclosed,
};

template <typename Char>
struct template_piece {
    template_piece_kind kind;
    const Char* text;
    size_t length;
};

// Reads the piece at *at, before `end`, and moves *at past it; false at the text's end.
template <typename Char>
bool next_template_piece(const Char** at, const Char* end, template_piece<Char>* piece)
{
    const Char* start = *at;
    if (start == end) {
        return false;
    }
    const Char* stop = start + (*start == Char('{') ? 1 : 0);
    while (stop != end && *stop != Char('{') && (*start != Char('{') || *stop != Char('}'))) {
        ++stop;
    }
    if (*start != Char('{')) {
        *piece = {template_literal, start, static_cast<size_t>(stop - start)};
        *at = stop;
        return true;
    }
    const size_t length = static_cast<size_t>(stop - start - 1);
    if (stop == end) {
        *piece = {template_unclosed, start + 1, length};
        *at = stop;
    } else if (*stop == Char('}')) {
        *piece = {template_reference, start + 1, length};
        *at = stop + 1;
    } else {
        *piece = {template_reopened, start + 1, length};
        *at = stop;
    }
    return true;
}

// The variable a name gives, its ASCII letters in either case and no other unit folded;
// template_variable_count for a name of none.
template <typename Char>
template_variable_id template_variable_of(const Char* name, size_t length)
{
    static const char* const names[template_variable_count] = {
#define VELDRA_TEMPLATE_VARIABLE_NAME(id, name, path, strips, unique, build, least) name,
        VELDRA_TEMPLATE_VARIABLES(VELDRA_TEMPLATE_VARIABLE_NAME)
#undef VELDRA_TEMPLATE_VARIABLE_NAME
    };
    for (int id = 0; id < template_variable_count; ++id) {
        size_t i = 0;
        for (; i < length && names[id][i] != '\0'; ++i) {
            const Char c = name[i];
            const Char upper = (c >= Char('a') && c <= Char('z')) ? Char(c - Char('a') + Char('A')) : c;
            if (upper != Char(static_cast<unsigned char>(names[id][i]))) {
                break;
            }
        }
        if (i == length && names[id][i] == '\0') {
            return static_cast<template_variable_id>(id);
        }
    }
    return template_variable_count;
}

#endif
