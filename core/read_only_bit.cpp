/*
 * Changes one attribute bit through a file's whole chain in a copy of the loaded directory.
 * write_directory needs the loaded bytes unchanged, since they are what goes back when the write
 * fails.
 */
#include "read_only_bit.h"

#include <cstring>

#include "transaction.h"

namespace odi {

job_result set_read_only(image_store& image, const image_directory& directory, uint32_t file,
                         bool read_only) {
    job_result result;
    const directory_catalog& catalog = directory.catalog;
    if (file >= catalog.file_count) {
        result.error = job_error::NO_SUCH_FILE;
        return result;
    }
    const file_chain& chain = catalog.files[file];
    uint8_t changed[DIR_SIZE];
    std::memcpy(changed, directory.directory, DIR_SIZE);
    for (uint32_t k = 0; k < chain.entry_count; ++k) {
        uint8_t& byte = changed[chain.entries[k] * DIR_ENTRY_SIZE + EXT_OFFSET];
        // The extension's letter shares this byte and survives: 'T' goes from 0x54 to 0xD4 and
        // back.
        byte = static_cast<uint8_t>(read_only ? byte | READ_ONLY_BIT : byte & ~READ_ONLY_BIT);
    }
    return write_directory(image, directory, changed);
}

}  // namespace odi
