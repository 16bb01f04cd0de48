// How the mount shows an image as a tree: user area 0's files at the top, areas 1 to 15 as
// folders named by their number, and in each the files under the names dskget gives them,
// numbered within their own area. And the names a new file may take.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "extractor/host_names.h"
#include "image_format/directory.h"

namespace odi {

// The files of one user area as the mount shows them, in directory order.
struct area_listing {
    uint32_t count = 0;
    uint32_t file[DIR_ENTRIES];  // index into the catalog
    char names[DIR_ENTRIES][HOST_NAME_SIZE];
};
// `scratch` takes the area's files for naming (it is large: the caller keeps one). Fragments of
// files, which dskget never writes, are left out.
void list_area(const directory_catalog& catalog, uint8_t user, directory_catalog* scratch,
               area_listing* listing);

// Whether two names are the same, upper and lower case alike.
bool same_host_name(const char* a, const char* b);
// The position in `listing` of the file of that name, or -1.
int find_in_area(const area_listing& listing, const char* name);

// The user area a top-level folder name stands for: "1" to "15" exactly; -1 for any other name.
int folder_user(const char* name);

// What a path (as FUSE gives it, from "/") names before the image is looked at.
struct tree_path {
    enum class kind : uint8_t { ROOT, TOP, IN_FOLDER, INVALID } what = kind::INVALID;
    uint8_t user = 0;           // the area of `name` (0 at the top)
    int folder = -1;            // TOP: the area `name` would be as a folder, or -1
    char name[HOST_NAME_SIZE];  // the last component, cut to HOST_NAME_SIZE - 1 bytes
    bool name_too_long = false;
};
tree_path parse_tree_path(const char* path);

// Whether two entry names are the same file's: user area, name and extension, attribute bits
// aside.
bool same_entry_name(const entry_name& a, const entry_name& b);
// The entry name of a file of the catalog.
entry_name entry_name_of(const file_chain& file);

// The entry a new file of `name` in area `user` gets: NAME[.EXT] raised to upper case. 0 when
// the name makes an entry that every tool of the family (and the system) reads back under the
// same name; -EINVAL for a byte a name cannot hold (a control byte, a space, a byte above 0x7E,
// one of * ? < > . , ; : = [ ] | / \ ", a second dot, an empty name or extension after a dot);
// -ENAMETOOLONG for more than 8 bytes before the dot or 3 after it.
int new_entry_name(const char* name, uint8_t user, directory_catalog* scratch, entry_name* entry);

// The host name an entry name gets alone in its area ("readme.txt").
void host_name_of(const entry_name& entry, directory_catalog* scratch, char name[HOST_NAME_SIZE]);

}  // namespace odi
