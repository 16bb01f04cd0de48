/*
 * Translates between the paths and names of the host and the entry names of an image's directory.
 * A path is first split by its text alone. Its last name is then either looked up in the listing
 * of one user area or, for a new file, made into an entry. Listings and new names both get their
 * host names from name_host_files, which is what lets a new name be checked by turning it back. A
 * catalog passed as `scratch` may be overwritten by any call, so nothing in it can be relied on
 * afterwards.
 */
#include "tree_names.h"

#include <cerrno>
#include <cstring>

namespace odi {

namespace {

// The low seven bits of a name byte are its character and the top bit is an attribute: 0xD4 & 0x7F
// is 0x54, 'T'.
constexpr uint8_t ATTRIBUTE_MASK = 0x7F;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name alone in a directory of its own, decoded: the family's one rule for names.
void decode_alone(const entry_name& entry, directory_catalog* scratch) {
    uint8_t directory[DIR_SIZE];
    // All entries are marked free first, then the first one is zeroed, so its fields other than
    // the name do not hold FREE_MARK bytes.
    std::memset(directory, FREE_MARK, sizeof directory);
    std::memset(directory, 0, DIR_ENTRY_SIZE);
    directory[STATUS_OFFSET] = entry.user;
    std::memcpy(directory + NAME_OFFSET, entry.name, NAME_SIZE);
    std::memcpy(directory + EXT_OFFSET, entry.ext, EXT_SIZE);
    decode_directory(directory, scratch);
}

// The directory made by decode_alone holds an entry without data, so problems of other kinds say
// nothing about the name and must not refuse it.
bool is_name_problem(problem_kind kind) {
    switch (kind) {
        case problem_kind::NAME_CONTROL_CHARACTER:
        case problem_kind::NAME_FORBIDDEN_CHARACTER:
        case problem_kind::NAME_LOWER_CASE:
        case problem_kind::NAME_EMBEDDED_SPACE:
        case problem_kind::NAME_BLANK:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Copies the area's files to `scratch` before naming them, so that second copies are counted
// within the area alone. `scratch` must be another catalog than `catalog`, whose files it would
// overwrite.
void list_area(const directory_catalog& catalog, uint8_t user, directory_catalog* scratch,
               area_listing* listing) {
    uint32_t count = 0;
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        const file_chain& file = catalog.files[f];
        if (file.user == user && file.first_extent == 0) {
            scratch->files[count] = file;
            listing->file[count++] = f;
        }
    }
    scratch->file_count = count;
    name_host_files(*scratch, listing->names);
    // A name left empty is a piece no reader gives back: it is not shown.
    uint32_t shown = 0;
    // Closes the gaps in place. `shown` never passes `i`, so no row is overwritten before it is
    // read; while the two are equal a row is copied onto itself, which memmove allows and memcpy
    // does not.
    for (uint32_t i = 0; i < count; ++i) {
        if (listing->names[i][0] != '\0') {
            listing->file[shown] = listing->file[i];
            std::memmove(listing->names[shown], listing->names[i], HOST_NAME_SIZE);
            ++shown;
        }
    }
    listing->count = shown;
}

bool same_host_name(const char* a, const char* b) {
    // The end of `b` differs from any character of `a`, so the loop cannot run past the shorter
    // name: "abc" and "ab" stop at 'c', and only one of them is at its end.
    for (; *a && lower(*a) == lower(*b); ++a, ++b) {
    }
    return *a == '\0' && *b == '\0';
}

// The result is a position in the listing; listing.file at that position gives the index into the
// catalog.
int find_in_area(const area_listing& listing, const char* name) {
    for (uint32_t i = 0; i < listing.count; ++i) {
        if (same_host_name(listing.names[i], name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int folder_user(const char* name) {
    if (name[0] < '1' || name[0] > '9') {
        return -1;
    }
    if (name[1] == '\0') {
        return name[0] - '0';
    }
    // "15" gives 10 + 5, while "16" fails on its second digit and "150" on its third.
    if (name[0] == '1' && name[1] >= '0' && name[1] <= '5' && name[2] == '\0') {
        return 10 + name[1] - '0';
    }
    return -1;
}

tree_path parse_tree_path(const char* path) {
    tree_path parsed;
    if (path == nullptr || path[0] != '/') {
        // `what` starts as INVALID, so each early return before a kind is set refuses the path.
        return parsed;
    }
    const char* first = path + 1;
    if (*first == '\0') {
        parsed.what = tree_path::kind::ROOT;
        return parsed;
    }
    const char* slash = std::strchr(first, '/');
    const char* last = first;
    if (slash != nullptr) {
        // Only an area's folder holds anything, and nothing in it is a folder.
        char folder_name[4] = "";
        size_t length = static_cast<size_t>(slash - first);
        // The length is checked before the copy, which leaves room for the ending zero. "/3/a/b"
        // fails on its second slash and "/3/" on the empty name. "//a" passes here with an empty
        // folder name, which folder_user turns down.
        if (length >= sizeof folder_name || std::strchr(slash + 1, '/') || slash[1] == '\0') {
            return parsed;
        }
        std::memcpy(folder_name, first, length);
        folder_name[length] = '\0';
        int user = folder_user(folder_name);
        if (user < 0) {
            return parsed;
        }
        parsed.what = tree_path::kind::IN_FOLDER;
        parsed.user = static_cast<uint8_t>(user);
        last = slash + 1;
    } else {
        parsed.what = tree_path::kind::TOP;
        parsed.user = 0;
    }
    size_t length = std::strlen(last);
    parsed.name_too_long = length >= HOST_NAME_SIZE;
    size_t kept = parsed.name_too_long ? HOST_NAME_SIZE - 1 : length;
    std::memcpy(parsed.name, last, kept);
    parsed.name[kept] = '\0';
    // A name that was cut is not tested as a folder, and within a folder the number has no
    // meaning, so `folder` stays -1 for both.
    if (parsed.what == tree_path::kind::TOP && !parsed.name_too_long) {
        parsed.folder = folder_user(parsed.name);
    }
    return parsed;
}

bool same_entry_name(const entry_name& a, const entry_name& b) {
    if (a.user != b.user) {
        return false;
    }
    for (uint32_t i = 0; i < NAME_SIZE; ++i) {
        if ((a.name[i] & ATTRIBUTE_MASK) != (b.name[i] & ATTRIBUTE_MASK)) {
            return false;
        }
    }
    for (uint32_t i = 0; i < EXT_SIZE; ++i) {
        if ((a.ext[i] & ATTRIBUTE_MASK) != (b.ext[i] & ATTRIBUTE_MASK)) {
            return false;
        }
    }
    return true;
}

entry_name entry_name_of(const file_chain& file) {
    entry_name entry;
    entry.user = file.user;
    std::memcpy(entry.name, file.name, NAME_SIZE);
    std::memcpy(entry.ext, file.ext, EXT_SIZE);
    return entry;
}

int new_entry_name(const char* name, uint8_t user, directory_catalog* scratch, entry_name* entry) {
    const char* dot = std::strrchr(name, '.');
    size_t stem_length = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    size_t ext_length = dot ? std::strlen(dot + 1) : 0;
    if (stem_length == 0 || (dot && ext_length == 0)) {
        return -EINVAL;
    }
    // Bytes are checked before lengths, so a long name with a space in it is -EINVAL and not
    // -ENAMETOOLONG. With "a.b.c" the last dot is the separator and the first one is found in the
    // forbidden list.
    for (const char* c = name; *c; ++c) {
        // Unsigned, so that bytes from 0x80 up compare as large values even where char is signed.
        auto byte = static_cast<uint8_t>(*c);
        bool the_dot = c == dot;
        if (byte <= ' ' || byte >= 0x7F || (!the_dot && std::strchr("*?<>.,;:=[]|/\\\"", byte))) {
            return -EINVAL;
        }
    }
    if (stem_length > NAME_SIZE || ext_length > EXT_SIZE) {
        return -ENAMETOOLONG;
    }
    entry->user = user;
    // Short parts are padded with spaces: "a.c" becomes 'A' and seven spaces, then 'C' and two.
    std::memset(entry->name, ' ', NAME_SIZE);
    std::memset(entry->ext, ' ', EXT_SIZE);
    for (size_t i = 0; i < stem_length; ++i) {
        char c = name[i];
        entry->name[i] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    for (size_t i = 0; i < ext_length; ++i) {
        char c = dot[1 + i];
        entry->ext[i] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (!is_usable_name(*entry)) {
        return -EINVAL;
    }
    // What dskcheck would call a fault of the name, or a name that comes back as another (a
    // byte dskget replaces, a name the host reserves), is refused too.
    decode_alone(*entry, scratch);
    for (uint32_t p = 0; p < scratch->problem_count; ++p) {
        if (is_name_problem(scratch->problems[p].kind)) {
            return -EINVAL;
        }
    }
    char names[1][HOST_NAME_SIZE];
    // `names` has a single row, so only one file may be named.
    scratch->file_count = 1;
    name_host_files(*scratch, names);
    return same_host_name(names[0], name) ? 0 : -EINVAL;
}

// Alone in its directory an entry has no earlier copy, so the name never carries a number, even
// where a listing shows the same entry name as readme-2.txt. The whole HOST_NAME_SIZE bytes are
// copied, so `name` must have that room.
void host_name_of(const entry_name& entry, directory_catalog* scratch, char name[HOST_NAME_SIZE]) {
    decode_alone(entry, scratch);
    char names[1][HOST_NAME_SIZE];
    name_host_files(*scratch, names);
    std::memcpy(name, names[0], HOST_NAME_SIZE);
}

}  // namespace odi
