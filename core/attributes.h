// A file's attribute bits: bit 7 of each byte of its extension (read-only, system, archived), the
// same in every entry of its chain. The mount's chmod of the write bits, and the bits a file
// keeps when the mount puts it again.
#pragma once

#include <cstdint>

#include "core.h"

namespace odi {

file_attributes attributes_of(const file_chain& file);

// Gives every entry of file `file` (an index into directory.catalog.files) these bits, in one
// directory write and a flush; a failed write is undone. NO_SUCH_FILE for an index that names
// no file.
job_result set_attributes(image_store& image, const image_directory& directory, uint32_t file,
                          const file_attributes& attributes);

}  // namespace odi
