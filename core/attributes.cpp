/*
 * Reads a chain's three flags, and sets them by editing a copy of the directory that goes to
 * write_directory, so the caller's decoded directory stays as it was and is out of date after a
 * success.
 */
#include "attributes.h"

#include <cstring>

#include "transaction.h"

namespace odi {

namespace {

constexpr uint8_t ATTRIBUTE_BIT = 0x80;

}  // namespace

file_attributes attributes_of(const file_chain& file) {
    return {is_read_only(file), is_system(file), is_archived(file)};
}

job_result set_attributes(image_store& image, const image_directory& directory, uint32_t file,
                          const file_attributes& attributes) {
    job_result result;
    const directory_catalog& catalog = directory.catalog;
    if (file >= catalog.file_count) {
        result.error = job_error::NO_SUCH_FILE;
        return result;
    }
    const bool bits[EXT_SIZE] = {attributes.read_only, attributes.system, attributes.archived};
    const file_chain& chain = catalog.files[file];
    uint8_t changed[DIR_SIZE];
    std::memcpy(changed, directory.directory, DIR_SIZE);
    for (uint32_t k = 0; k < chain.entry_count; ++k) {
        uint8_t* ext = changed + chain.entries[k] * DIR_ENTRY_SIZE + EXT_OFFSET;
        for (uint32_t i = 0; i < EXT_SIZE; ++i) {
            // The low seven bits hold the letter and must survive: T, 0x54, becomes 0xD4 with its
            // bit set and 0x54 again with it cleared.
            ext[i] =
                static_cast<uint8_t>(bits[i] ? ext[i] | ATTRIBUTE_BIT : ext[i] & ~ATTRIBUTE_BIT);
        }
    }
    return write_directory(image, directory, changed);
}

}  // namespace odi
