/*
 * Turns a host path into the space-padded, upper-case fields of a directory entry and tells
 * whether an entry carries that name. A path goes through split_source_name, which finds the final
 * component and its last dot, and copy_field, which writes both fields. The resulting entry_name
 * can then be checked by is_usable_name and compared with raw entries by entry_has_name.
 */
#include "entry_names.h"

#include "core.h"

#include <cstring>

namespace odi {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Fills the whole field whatever the input: an empty range gives only spaces, and a full field
// leaves nothing to pad. No NUL is written, so readers must go by the field's size.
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
    // path[1] is read only after path[0] proved to be a letter, so an empty path is not read past
    // its NUL.
    if (is_ascii_letter(path[0]) && path[1] == ':') {
        component = path + 2;
    }
    const char* end = component + std::strlen(component);
    for (const char* c = component; c < end; ++c) {
        // The last separator wins, so dots in folder names are out of reach when the dot is
        // searched below.
        if (*c == '/' || *c == '\\') {
            component = c + 1;
        }
    }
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

namespace odi {

namespace {
constexpr uint8_t ATTRIBUTE_MASK = 0x7F;
}  // namespace

entry_name entry_name_of_path(const char* path) {
    entry_name name;
    split_source_name(path, name.name, name.ext);
    return name;
}

bool entry_has_name(const uint8_t* entry, const entry_name& name) {
    if (entry[STATUS_OFFSET] != name.user) {
        return false;
    }
    for (uint32_t i = 0; i < NAME_SIZE; ++i) {
        // Only the entry's byte is masked: copy_field stops at bytes of 0x80 or above, so a split
        // name has no high bits to clear.
        if ((entry[NAME_OFFSET + i] & ATTRIBUTE_MASK) != name.name[i]) {
            return false;
        }
    }
    for (uint32_t i = 0; i < EXT_SIZE; ++i) {
        if ((entry[EXT_OFFSET + i] & ATTRIBUTE_MASK) != name.ext[i]) {
            return false;
        }
    }
    return true;
}

bool is_usable_name(const entry_name& name) {
    // Blank: the cut at a byte of 0x80 or above, or a name like ".profile", left nothing.
    if (name.name[0] == ' ') {
        // Testing the first byte also refuses "dir/ a.txt", as split_source_name skips spaces only
        // at the start of the path.
        return false;
    }
    for (uint8_t byte : name.name) {
        if (byte < 0x20 || byte >= 0x7F || byte == '*' || byte == '?') {
            return false;
        }
    }
    for (uint8_t byte : name.ext) {
        if (byte < 0x20 || byte >= 0x7F || byte == '*' || byte == '?') {
            return false;
        }
    }
    return true;
}

}  // namespace odi
