// The name under which a host file goes into an image's directory.
#pragma once

#include <cstdint>

#include "core.h"
#include "image_format/image_format.h"

namespace odi {

// Splits a host path into the directory's name and extension fields: the final component (after
// the last slash or backslash, or after a leading drive letter's colon), its name before the last
// dot cut to 8 characters, its extension after that dot cut to 3; a-z raised to upper case, each
// field cut at its first byte of 0x80 or above and padded with spaces.
void split_source_name(const char* path, uint8_t name[NAME_SIZE], uint8_t ext[EXT_SIZE]);

// Whether a directory entry belongs to a file of `name`: the same user area, name and
// extension, attribute bits aside.
bool entry_has_name(const uint8_t* entry, const entry_name& name);

}  // namespace odi
