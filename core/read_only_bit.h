// The read-only attribute of a file: bit 7 of its extension's first byte, in every entry of its
// chain (the mount's chmod of the write bits).
#pragma once

#include <cstdint>

#include "core.h"

namespace odi {

// Sets or clears the bit in every entry of file `file` (an index into directory.catalog.files),
// in one directory write and a flush; a failed write is undone. NO_SUCH_FILE for an index that
// names no file.
job_result set_read_only(image_store& image, const image_directory& directory, uint32_t file,
                         bool read_only);

}  // namespace odi
