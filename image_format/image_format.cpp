/*
 * Converts a directory entry between its 32 raw bytes and dir_entry, field by field. Both
 * directions must cover the same fields, or an entry read and written back would change. Neither
 * checks values: statuses, extents and block numbers pass through as found.
 */
#include "image_format.h"

#include <cstring>

namespace odi {

dir_entry read_dir_entry(const uint8_t* bytes) {
    dir_entry entry{};
    entry.status = bytes[STATUS_OFFSET];
    std::memcpy(entry.name, bytes + NAME_OFFSET, NAME_SIZE);
    std::memcpy(entry.ext, bytes + EXT_OFFSET, EXT_SIZE);
    entry.extent = bytes[EXTENT_OFFSET];
    entry.reserved[0] = bytes[RESERVED_OFFSET];
    entry.reserved[1] = bytes[RESERVED_OFFSET + 1];
    entry.records = bytes[RECORDS_OFFSET];
    for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
        // Slot 2 starts at byte 16 + 2 * 2 = 20; bytes 84 01 there give 0x0184, block 388.
        entry.blocks[slot] = get_u16_le(bytes + BLOCKS_OFFSET + 2 * slot);
    }
    return entry;
}

void write_dir_entry(const dir_entry& entry, uint8_t* bytes) {
    bytes[STATUS_OFFSET] = entry.status;
    std::memcpy(bytes + NAME_OFFSET, entry.name, NAME_SIZE);
    std::memcpy(bytes + EXT_OFFSET, entry.ext, EXT_SIZE);
    bytes[EXTENT_OFFSET] = entry.extent;
    bytes[RESERVED_OFFSET] = entry.reserved[0];
    bytes[RESERVED_OFFSET + 1] = entry.reserved[1];
    bytes[RECORDS_OFFSET] = entry.records;
    for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
        put_u16_le(bytes + BLOCKS_OFFSET + 2 * slot, entry.blocks[slot]);
    }
}

}  // namespace odi
