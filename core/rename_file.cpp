/*
 * Renames a file, or moves it to another user, by editing a copy of the loaded directory. Entries
 * that already hold the new name are freed or cause a refusal, then the file's own chain gets the
 * new name. Each refusal returns before write_directory, so the image changes in one transfer or
 * not at all.
 */
#include <cstring>

#include "core.h"
#include "entry_names.h"
#include "transaction.h"

namespace odi {

namespace {

constexpr uint8_t ATTRIBUTE_BIT = 0x80;

}  // namespace

job_result rename_file(image_store& image, const image_directory& directory, uint32_t file,
                       const entry_name& new_name, bool replace) {
    job_result result;
    const directory_catalog& catalog = directory.catalog;
    if (file >= catalog.file_count) {
        result.error = job_error::NO_SUCH_FILE;
        return result;
    }
    if (!is_usable_name(new_name)) {
        result.error = job_error::BAD_NAME;
        return result;
    }
    const file_chain& chain = catalog.files[file];
    // Without this mark, a rename to the name the file already has would be refused as taken, or
    // would count its own entries as ones to replace.
    bool own[DIR_ENTRIES] = {};
    for (uint32_t k = 0; k < chain.entry_count; ++k) {
        own[chain.entries[k]] = true;
    }
    uint8_t renamed[DIR_SIZE];
    std::memcpy(renamed, directory.directory, DIR_SIZE);
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        uint8_t* entry = renamed + index * DIR_ENTRY_SIZE;
        if (own[index] || !entry_in_use(entry) || !entry_has_name(entry, new_name)) {
            continue;
        }
        if (!replace) {
            result.error = job_error::NAME_TAKEN;
            return result;
        }
        // Entries freed earlier in this loop are free only in the copy, so stopping here loses
        // nothing.
        if ((entry[EXT_OFFSET] & READ_ONLY_BIT) != 0) {
            result.error = job_error::READ_ONLY;
            return result;
        }
        entry[STATUS_OFFSET] = FREE_MARK;
    }
    // The attribute bits stay with the file.
    for (uint32_t k = 0; k < chain.entry_count; ++k) {
        uint8_t* entry = renamed + chain.entries[k] * DIR_ENTRY_SIZE;
        entry[STATUS_OFFSET] = new_name.user;
        for (uint32_t i = 0; i < NAME_SIZE; ++i) {
            uint8_t& byte = entry[NAME_OFFSET + i];
            // An old byte 0xC1 ('A' with its bit set) and a new 'B' (0x42) give 0xC2. The new
            // name's bytes must have bit 7 clear, or they would set attributes themselves.
            byte = static_cast<uint8_t>((byte & ATTRIBUTE_BIT) | new_name.name[i]);
        }
        for (uint32_t i = 0; i < EXT_SIZE; ++i) {
            uint8_t& byte = entry[EXT_OFFSET + i];
            byte = static_cast<uint8_t>((byte & ATTRIBUTE_BIT) | new_name.ext[i]);
        }
    }
    return write_directory(image, directory, renamed);
}

}  // namespace odi
