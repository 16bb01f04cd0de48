#include <cstring>

#include "core.h"
#include "transaction.h"

namespace odi {

job_result remove_files(image_store& image, const image_directory& directory,
                        const bool chosen[DIR_ENTRIES]) {
    uint8_t erased[DIR_SIZE];
    std::memcpy(erased, directory.directory, DIR_SIZE);
    bool changed = false;
    const directory_catalog& catalog = directory.catalog;
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        if (!chosen[f]) {
            continue;
        }
        const file_chain& file = catalog.files[f];
        for (uint32_t k = 0; k < file.entry_count; ++k) {
            erased[file.entries[k] * DIR_ENTRY_SIZE + STATUS_OFFSET] = FREE_MARK;
        }
        changed = true;
    }
    if (!changed) {
        return {};  // nothing to change, so nothing is written
    }
    // The whole directory in one transfer: one system call, and one region to put back.
    return write_directory(image, directory, erased);
}

}  // namespace odi
