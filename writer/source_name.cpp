/*
 * Turns a host path into the blank-padded, upper-case name and extension fields of a directory
 * entry. The last path component is isolated first, then split at its last dot, and each part is
 * copied separately.
 */
#include "source_name.h"

#include <cstring>

namespace odi {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A byte of 0x80 or above ends the copy, and an empty range leaves the field all blanks.
void copy_field(const char* begin, const char* end, uint8_t* field, uint32_t field_size) {
    uint32_t length = 0;
    for (const char* c = begin; c < end && length < field_size; ++c) {
        auto byte = static_cast<uint8_t>(*c);
        if (byte >= 0x80) {
            break;
        }
        field[length++] =
            (byte >= 'a' && byte <= 'z') ? static_cast<uint8_t>(byte - 'a' + 'A') : byte;
    }
    std::memset(field + length, ' ', field_size - length);
}

}  // namespace

void split_source_name(const char* path, uint8_t name[NAME_SIZE], uint8_t ext[EXT_SIZE]) {
    while (*path == ' ') {
        ++path;
    }
    const char* component = path;
    // A drive prefix needs no slash after it: "C:a.txt" gives "A" and "TXT".
    if (is_ascii_letter(path[0]) && path[1] == ':') {
        component = path + 2;
    }
    const char* end = component + std::strlen(component);
    for (const char* c = component; c < end; ++c) {
        if (*c == '/' || *c == '\\') {
            component = c + 1;
        }
    }
    // Searched only within the component, so "sub.dir/noext" has no extension; "a.b.c" splits into
    // "A.B" and "C".
    const char* dot = nullptr;
    for (const char* c = component; c < end; ++c) {
        if (*c == '.') {
            dot = c;
        }
    }
    copy_field(component, dot ? dot : end, name, NAME_SIZE);
    if (dot) {
        copy_field(dot + 1, end, ext, EXT_SIZE);
    } else {
        std::memset(ext, ' ', EXT_SIZE);
    }
}

}  // namespace odi
