// Splits arbitrary paths into directory names and checks that the fields are what the target's
// directory may hold: no byte of 0x80 or above, no lower-case letter, no path separator, and
// the name and extension drawn, in order, from the path's last component.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/entry_names.h"

using namespace odi;

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant failed: %s\n", what);
        std::abort();
    }
}

// The field's characters before its padding, lowered back, must appear in `text` in order.
bool drawn_from(const uint8_t* field, uint32_t size, const std::string& text) {
    size_t at = 0;
    for (uint32_t i = 0; i < size; ++i) {
        char c = static_cast<char>(field[i]);
        bool found = false;
        while (at < text.size()) {
            char t = text[at++];
            char raised = (t >= 'a' && t <= 'z') ? static_cast<char>(t - 'a' + 'A') : t;
            if (raised == c) {
                found = true;
                break;
            }
        }
        if (!found && c != ' ') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A path ends at its first NUL.
    const auto* text = reinterpret_cast<const char*>(data);
    std::string path(text, strnlen(text, size));
    uint8_t name[NAME_SIZE];
    uint8_t ext[EXT_SIZE];
    split_source_name(path.c_str(), name, ext);

    for (uint32_t i = 0; i < NAME_SIZE + EXT_SIZE; ++i) {
        uint8_t c = i < NAME_SIZE ? name[i] : ext[i - NAME_SIZE];
        check(c < 0x80, "field byte below 0x80");
        check(!(c >= 'a' && c <= 'z'), "no lower-case letter");
        check(c != '/' && c != '\\', "no path separator");
        check(i < NAME_SIZE || c != '.', "no dot in the extension");
    }
    size_t last = path.find_last_of("/\\");
    std::string component = last == std::string::npos ? path : path.substr(last + 1);
    check(drawn_from(name, NAME_SIZE, component), "name taken from the last component");
    check(drawn_from(ext, EXT_SIZE, component), "extension taken from the last component");
    return 0;
}
