/*
 * Pins the image layout and the entry encoding to literal numbers and bytes, so a changed constant
 * fails here even when the programs still agree with one another. An entry is encoded, compared
 * with bytes written out by hand, then decoded and encoded again to cover the way back. The
 * free-entry check is tried with each possible status byte.
 */
#include "image_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace odi;

namespace {

TEST(ImageLayout, BlocksAndEntriesLieWhereTheDiskHasThem) {
    EXPECT_EQ(SYSTEM_AREA_SIZE + 0 * BLOCK_SIZE, 20480u);  // block 0
    EXPECT_EQ(SYSTEM_AREA_SIZE + 1 * BLOCK_SIZE, 22528u);  // block 1, entry 64
    EXPECT_EQ(SYSTEM_AREA_SIZE + 2 * BLOCK_SIZE, 24576u);  // block 2, the first data block
    EXPECT_EQ(SYSTEM_AREA_SIZE + LAST_BLOCK * BLOCK_SIZE, 817152u);
    EXPECT_EQ(SYSTEM_AREA_SIZE + BLOCK_COUNT * BLOCK_SIZE, IMAGE_SIZE);  // block 390: past the end
    EXPECT_EQ(64 * DIR_ENTRY_SIZE, BLOCK_SIZE);
}

TEST(DirEntry, EncodesEveryFieldAtItsOffsetLittleEndian) {
    dir_entry entry{};
    entry.status = 0;
    std::memcpy(entry.name, "README  ", NAME_SIZE);
    std::memcpy(entry.ext, "TXT", EXT_SIZE);
    entry.extent = 36;
    entry.records = 0x80;
    const uint16_t blocks[BLOCKS_PER_ENTRY] = {2, 3, 0x0184, 0x1234, 0, 0, 0, 0xFFFF};
    std::copy(blocks, blocks + BLOCKS_PER_ENTRY, entry.blocks);

    uint8_t raw[DIR_ENTRY_SIZE];
    // No expected byte is 0xAA, so a byte the encoder fails to write shows up in the comparison.
    std::memset(raw, 0xAA, sizeof raw);
    write_dir_entry(entry, raw);

    const uint8_t expected[DIR_ENTRY_SIZE] = {
        0x00, 'R', 'E',  'A', 'D',  'M',  'E',  ' ',  ' ', 'T', 'X', 'T', 36, 0, 0,    0x80,
        0x02, 0,   0x03, 0,   0x84, 0x01, 0x34, 0x12, 0,   0,   0,   0,   0,  0, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(raw, expected, DIR_ENTRY_SIZE));

    dir_entry decoded = read_dir_entry(raw);
    uint8_t again[DIR_ENTRY_SIZE];
    // Encoding again allows a comparison of bytes without touching the struct's padding.
    write_dir_entry(decoded, again);
    EXPECT_EQ(0, std::memcmp(again, expected, DIR_ENTRY_SIZE));
    EXPECT_EQ(decoded.blocks[2], 0x0184);
    EXPECT_EQ(decoded.blocks[7], 0xFFFF);
}

TEST(DirEntry, OnlyTheFreeMarkMakesAnEntryFree) {
    for (int status = 0; status < 256; ++status) {
        // The initializer zeroes the other 31 bytes, so only the status varies.
        uint8_t raw[DIR_ENTRY_SIZE] = {static_cast<uint8_t>(status)};
        EXPECT_EQ(entry_in_use(raw), status != FREE_MARK) << status;
    }
}

}  // namespace
