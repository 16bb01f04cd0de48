// The one way every test writes a raw directory entry into an image or a directory: byte by
// byte, attribute bits and foreign numberings included, as no program of the family would.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "image_format/image_format.h"

namespace odi {

// One raw directory entry. The name and extension are 11 bytes, attribute bits included.
struct fixture_entry {
    uint32_t index;
    uint8_t status;
    const char* name_ext;
    uint8_t extent;       // byte 12
    uint8_t extent_high;  // byte 14: extents in 32s in the standard numbering
    uint8_t last_bytes;   // byte 13: bytes used in the last record, 0 for all
    uint8_t records;
    std::vector<uint16_t> blocks;
};

// Writes `entry` into a directory's DIR_SIZE bytes.
inline void set_directory_entry(uint8_t* directory, const fixture_entry& entry) {
    uint8_t* raw = directory + entry.index * DIR_ENTRY_SIZE;
    std::memset(raw, 0, DIR_ENTRY_SIZE);
    raw[STATUS_OFFSET] = entry.status;
    std::memcpy(raw + NAME_OFFSET, entry.name_ext, NAME_SIZE + EXT_SIZE);
    raw[EXTENT_OFFSET] = entry.extent;
    raw[LAST_RECORD_BYTES_OFFSET] = entry.last_bytes;
    raw[EXTENT_HIGH_OFFSET] = entry.extent_high;
    raw[RECORDS_OFFSET] = entry.records;
    for (size_t slot = 0; slot < entry.blocks.size(); ++slot) {
        set_entry_block(raw, static_cast<uint32_t>(slot), entry.blocks[slot]);
    }
}

inline uint8_t* entry_bytes(std::vector<uint8_t>& image, uint32_t index) {
    return image.data() + SYSTEM_AREA_SIZE + index * DIR_ENTRY_SIZE;
}

// The same in a whole image.
inline void set_entry(std::vector<uint8_t>& image, const fixture_entry& entry) {
    set_directory_entry(image.data() + SYSTEM_AREA_SIZE, entry);
}

}  // namespace odi
