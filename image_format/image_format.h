// Layout of an ORION disk image (.ODI): a system area, a two-block directory of CP/M 2.2-style
// entries with 16-bit block numbers, then 2,048-byte data blocks. Both dsk_init and dskput
// compile these definitions, so the two programs can never disagree about an image.
#pragma once

#include <cstddef>
#include <cstdint>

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

// What dskput writes in the status byte of an entry it uses.
constexpr uint8_t USED_STATUS = 0;

constexpr uint32_t NAME_SIZE = 8;
constexpr uint32_t EXT_SIZE = 3;

static_assert(IMAGE_SIZE == 819200);
static_assert(SYSTEM_AREA_SIZE == 2 * TRACK_SIZE);
static_assert(DIR_SIZE == DIR_BLOCKS * BLOCK_SIZE);
static_assert(BLOCK_COUNT == 390 && LAST_BLOCK == 389);
static_assert(SYSTEM_AREA_SIZE + BLOCK_COUNT * BLOCK_SIZE == IMAGE_SIZE);
static_assert(BLOCKS_PER_ENTRY * RECORDS_PER_BLOCK == 128);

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

// An entry is in use whenever its first byte is anything but FREE_MARK.
inline bool entry_in_use(const uint8_t* entry_bytes) {
    return entry_bytes[STATUS_OFFSET] != FREE_MARK;
}
