#include "host_names.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace odi {

namespace {

constexpr uint8_t ATTRIBUTE_MASK = 0x7F;

// A byte kept as it is: printable, not a space, and no path separator, drive colon, wildcard or
// other sign that some host reserves.
bool safe_byte(uint8_t byte) {
    return byte >= 0x21 && byte <= 0x7E && !std::strchr("/\\:*?\"<>|", byte);
}

// One field as the shown name has it (attribute bits cleared, trailing spaces dropped), in lower
// case with every unsafe byte made '_'. Returns its length.
uint32_t map_field(const uint8_t* field, uint32_t size, char* out) {
    uint32_t used = size;
    while (used > 0 && (field[used - 1] & ATTRIBUTE_MASK) == ' ') {
        --used;
    }
    for (uint32_t i = 0; i < used; ++i) {
        auto byte = static_cast<uint8_t>(field[i] & ATTRIBUTE_MASK);
        if (byte >= 'A' && byte <= 'Z') {
            byte = static_cast<uint8_t>(byte - 'A' + 'a');
        }
        out[i] = safe_byte(byte) ? static_cast<char>(byte) : '_';
    }
    out[used] = '\0';
    return used;
}

// The name of `file` with `number` before its extension (none for 1).
void make_name(const file_chain& file, uint32_t number, char name[HOST_NAME_SIZE]) {
    char stem[NAME_SIZE + 1];
    char ext[EXT_SIZE + 1];
    uint32_t stem_length = map_field(file.name, NAME_SIZE, stem);
    uint32_t ext_length = map_field(file.ext, EXT_SIZE, ext);
    // "", "." and ".." would name the destination or its parent: the file gets "_" instead.
    bool dots_only = true;
    for (uint32_t i = 0; i < stem_length; ++i) {
        dots_only = dots_only && stem[i] == '.';
    }
    if (ext_length == 0 && dots_only && stem_length <= 2) {
        std::strcpy(stem, "_");
    } else if (ext_length == 1 && ext[0] == '.' && stem_length == 0) {
        std::strcpy(stem, "_");  // ".." from a blank name and an extension of one dot
        ext[0] = '\0';
    }
    char number_text[12] = "";
    if (number > 1) {
        std::snprintf(number_text, sizeof number_text, "-%u", static_cast<unsigned>(number));
    }
    std::snprintf(name, HOST_NAME_SIZE, "%s%s%s%s", stem, number_text, ext[0] ? "." : "", ext);
    if (host_name_is_special(name)) {
        // A device name or a trailing dot the host would drop: '_' before, '_' for the dot.
        size_t length = std::strlen(name);
        std::memmove(name + 1, name, length + 1);
        name[0] = '_';
        if (name[length] == '.') {
            name[length] = '_';
        }
    }
}

}  // namespace

void name_host_files(const directory_catalog& catalog, char names[][HOST_NAME_SIZE]) {
    // Each file's own name first: a number is never given that is another file's own name.
    char own[DIR_ENTRIES][HOST_NAME_SIZE];
    uint32_t next_number[DIR_ENTRIES];
    uint32_t count = catalog.file_count;
    // A fragment is never written: it takes no name, so files are named as without it.
    for (uint32_t f = 0; f < count; ++f) {
        if (is_fragment(catalog.files[f])) {
            own[f][0] = '\0';
        } else {
            make_name(catalog.files[f], 1, own[f]);
        }
        next_number[f] = 2;
    }
    for (uint32_t f = 0; f < count; ++f) {
        if (is_fragment(catalog.files[f])) {
            names[f][0] = '\0';
            continue;
        }
        uint32_t first = 0;
        while (std::strcmp(own[first], own[f]) != 0) {
            ++first;
        }
        if (first == f) {
            std::memcpy(names[f], own[f], HOST_NAME_SIZE);
            continue;
        }
        // A later file of a name already given: the lowest number free of every name.
        for (;;) {
            make_name(catalog.files[f], next_number[first]++, names[f]);
            bool taken = false;
            for (uint32_t g = 0; g < count && !taken; ++g) {
                taken = std::strcmp(own[g], names[f]) == 0 ||
                        (g < f && std::strcmp(names[g], names[f]) == 0);
            }
            if (!taken) {
                break;
            }
        }
    }
}

}  // namespace odi
