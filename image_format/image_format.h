// Layout of an ORION disk image (.ODI): a system area, a two-block directory of CP/M 2.2-style
// entries with 16-bit block numbers, then 2,048-byte data blocks. Every program of the family
// compiles these definitions, so no two can disagree about an image. The format alone: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace odi {

// Geometry: 80 tracks of 10 sectors of 1,024 bytes.
constexpr uint32_t TRACKS = 80;
constexpr uint32_t SECTORS_PER_TRACK = 10;
constexpr uint32_t SECTOR_SIZE = 1024;
constexpr uint32_t TRACK_SIZE = SECTORS_PER_TRACK * SECTOR_SIZE;
constexpr uint32_t IMAGE_SIZE = TRACKS * TRACK_SIZE;

constexpr uint32_t SYSTEM_AREA_SIZE = 0x5000;  // the first two tracks
constexpr uint32_t BLOCK_SIZE = 2048;
constexpr uint32_t DIR_BLOCKS = 2;
constexpr uint32_t DIR_ENTRY_SIZE = 32;
constexpr uint32_t DIR_ENTRIES = 128;
constexpr uint32_t DIR_SIZE = DIR_ENTRIES * DIR_ENTRY_SIZE;
constexpr uint16_t FIRST_DATA_BLOCK = 2;
constexpr uint32_t BLOCKS_PER_ENTRY = 8;
constexpr uint32_t RECORD_SIZE = 128;
constexpr uint32_t RECORDS_PER_BLOCK = BLOCK_SIZE / RECORD_SIZE;
constexpr uint8_t FREE_MARK = 0xE5;

// Blocks that fit in a formatted image: numbers 0 to LAST_BLOCK.
constexpr uint32_t BLOCK_COUNT = (IMAGE_SIZE - SYSTEM_AREA_SIZE) / BLOCK_SIZE;
constexpr uint16_t LAST_BLOCK = BLOCK_COUNT - 1;

// What dskput writes in the status byte of an entry it uses; statuses 0 to MAX_USER are the
// user areas of files, any other but FREE_MARK belongs to no file.
constexpr uint8_t USED_STATUS = 0;
constexpr uint8_t MAX_USER = 15;
constexpr uint32_t RECORDS_PER_ENTRY = 128;  // one entry covers 16,384 bytes
// CP/M's end-of-file mark: fills a file's last block past its end.
constexpr uint8_t CPM_EOF = 0x1A;
// The image must hold at least this much to have a whole directory.
constexpr uint32_t DIRECTORY_END = SYSTEM_AREA_SIZE + DIR_SIZE;

constexpr uint32_t NAME_SIZE = 8;
constexpr uint32_t EXT_SIZE = 3;

static_assert(IMAGE_SIZE == 819200);
static_assert(SYSTEM_AREA_SIZE == 2 * TRACK_SIZE);
static_assert(DIR_SIZE == DIR_BLOCKS * BLOCK_SIZE);
static_assert(BLOCK_COUNT == 390 && LAST_BLOCK == 389);
static_assert(SYSTEM_AREA_SIZE + BLOCK_COUNT * BLOCK_SIZE == IMAGE_SIZE);
static_assert(BLOCKS_PER_ENTRY * RECORDS_PER_BLOCK == RECORDS_PER_ENTRY);

// One directory entry, decoded. The on-disk form is read and written only by the two functions
// below, byte by byte, so this record's own size and padding never matter.
struct dir_entry {
    uint8_t status;
    uint8_t name[NAME_SIZE];
    uint8_t ext[EXT_SIZE];
    uint8_t extent;  // a plain count: 0, 1, 2, ... with no upper mask
    uint8_t reserved[2];
    uint8_t records;  // 128-byte records held by this entry's blocks, 0 to 128
    uint16_t blocks[BLOCKS_PER_ENTRY];
};

// Byte offsets of the fields inside a 32-byte entry.
constexpr uint32_t STATUS_OFFSET = 0;
constexpr uint32_t NAME_OFFSET = 1;
constexpr uint32_t EXT_OFFSET = 9;
constexpr uint32_t EXTENT_OFFSET = 12;
constexpr uint32_t RESERVED_OFFSET = 13;
// Byte 13 holds, for cpmtools and CP/M 3, the bytes used in a file's last record (1 to 127;
// 0 means all 128); byte 14 counts extents in 32s in the standard numbering.
constexpr uint32_t LAST_RECORD_BYTES_OFFSET = 13;
constexpr uint32_t EXTENT_HIGH_OFFSET = 14;
constexpr uint32_t EXTENTS_PER_HIGH_STEP = 32;
constexpr uint32_t RECORDS_OFFSET = 15;
constexpr uint32_t BLOCKS_OFFSET = 16;

static_assert(NAME_OFFSET + NAME_SIZE == EXT_OFFSET);
static_assert(EXT_OFFSET + EXT_SIZE == EXTENT_OFFSET);
static_assert(RESERVED_OFFSET + sizeof(dir_entry::reserved) == RECORDS_OFFSET);
static_assert(BLOCKS_OFFSET + 2 * BLOCKS_PER_ENTRY == DIR_ENTRY_SIZE);

inline uint16_t get_u16_le(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline void put_u16_le(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value & 0xFF);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

dir_entry read_dir_entry(const uint8_t* bytes);
void write_dir_entry(const dir_entry& entry, uint8_t* bytes);

// Block slot `slot` (0 to 7) of a raw 32-byte entry.
inline uint16_t entry_block(const uint8_t* entry_bytes, uint32_t slot) {
    return get_u16_le(entry_bytes + BLOCKS_OFFSET + 2 * slot);
}
inline void set_entry_block(uint8_t* entry_bytes, uint32_t slot, uint16_t block) {
    put_u16_le(entry_bytes + BLOCKS_OFFSET + 2 * slot, block);
}

// An entry's place in its chain: its extent byte plus 32 times byte 14, so that both dskput's
// plain counts above 31 and the standard numbering of other CP/M tools read right.
inline uint32_t entry_extent_number(const uint8_t* entry_bytes) {
    return entry_bytes[EXTENT_OFFSET] + EXTENTS_PER_HIGH_STEP * entry_bytes[EXTENT_HIGH_OFFSET];
}

// The first byte of block `block`, as a 32-bit value as the disk's own system computes it.
constexpr uint32_t block_offset(uint16_t block) {
    return SYSTEM_AREA_SIZE + uint32_t{block} * BLOCK_SIZE;
}
static_assert(block_offset(LAST_BLOCK) == 817152);

// An entry is in use whenever its first byte is anything but FREE_MARK.
inline bool entry_in_use(const uint8_t* entry_bytes) {
    return entry_bytes[STATUS_OFFSET] != FREE_MARK;
}

}  // namespace odi
