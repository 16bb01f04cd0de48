// Where a chain's bytes lie: runs of side-by-side blocks, sizes from the records and byte 13, and
// the blocks a file cannot be read from.
#include "file_layout.h"

#include <gtest/gtest.h>

#include "raw_entry.h"

#include <cstring>
#include <vector>

using namespace odi;

namespace {

// One extent of the file under test: its record count, the blocks it lists and its byte 13, which
// stays 0 unless a case sets it.
struct entry_spec {
    uint8_t records;
    std::vector<uint16_t> blocks;
    uint8_t last_record_bytes = 0;
};

// A run as the tables state it, by its first block instead of its image offset, so that cases read
// like the block lists they come from.
struct run_expect {
    uint16_t block;
    uint32_t size;
    bool operator==(const run_expect&) const = default;
};

// Holds the directory, its decoded catalog and the layout between the steps of a case. The chain
// returned by chain() is a reference into catalog_, so it holds the new entries' values once
// chain() is called again.
class FileLayout : public ::testing::Test {
  protected:
    // A chain of the given entries at indices 0, 1, 2..., decoded as the tools decode it.
    const file_chain& chain(const std::vector<entry_spec>& entries) {
        // Entries left from the case before would join the chain or form a second file, so the
        // whole directory is freed first.
        std::memset(directory_, FREE_MARK, sizeof directory_);
        for (size_t k = 0; k < entries.size(); ++k) {
            // The entries share one user and name and differ in their extent number k, which makes
            // them a single file to the decoder.
            set_directory_entry(
                directory_,
                {static_cast<uint32_t>(k), USED_STATUS, "FILE    BIN", static_cast<uint8_t>(k), 0,
                 entries[k].last_record_bytes, entries[k].records, entries[k].blocks});
        }
        decode_directory(directory_, &catalog_);
        EXPECT_EQ(catalog_.file_count, 1u);
        return catalog_.files[0];
    }

    // Converts the layout's runs back to block numbers. Block 0 starts right after the system
    // area, so that size comes off before the division; the remainder check catches a run that
    // does not start on a block boundary.
    std::vector<run_expect> runs() const {
        std::vector<run_expect> found;
        for (uint32_t r = 0; r < layout_.run_count; ++r) {
            uint32_t offset = layout_.runs[r].offset - SYSTEM_AREA_SIZE;
            EXPECT_EQ(offset % BLOCK_SIZE, 0u);
            found.push_back({static_cast<uint16_t>(offset / BLOCK_SIZE), layout_.runs[r].size});
        }
        return found;
    }

    uint8_t directory_[DIR_SIZE];
    directory_catalog catalog_;
    file_layout layout_;
    uint16_t bad_block_ = 0;
};

TEST_F(FileLayout, BlocksSideBySideAreReadInOneRun) {
    struct layout_case {
        const char* why;
        std::vector<entry_spec> entries;
        uint32_t size;
        std::vector<run_expect> runs;
    };
    // Sizes follow from records of 128 bytes and blocks of 2048. With 8 records and byte 13 at
    // 0x68 (104), the size is 7 * 128 + 104 = 1000. Blocks 20, 21, 5, 6 give two runs because 5
    // does not follow 21, and block 9 listed twice gives two because its second copy starts where
    // the run starts, not where it ends.
    const std::vector<layout_case> cases = {
        {"empty", {{0, {}}}, 0, {}},
        {"one record", {{1, {2}}}, 128, {{2, 128}}},
        {"byte 13 counts the last record", {{8, {7}, 0x68}}, 1000, {{7, 1000}}},
        {"byte 13 of 128 or more means a whole record", {{8, {7}, 200}}, 1024, {{7, 1024}}},
        {"two entries, one run",
         {{128, {2, 3, 4, 5, 6, 7, 8, 9}}, {17, {10, 11}}},
         16384 + 17 * 128,
         {{2, 16384 + 17 * 128}}},
        {"blocks out of order",
         {{64, {20, 21, 5, 6}}},
         8192,
         {{20, 2 * BLOCK_SIZE}, {5, 2 * BLOCK_SIZE}}},
        {"a block listed twice", {{32, {9, 9}}}, 4096, {{9, BLOCK_SIZE}, {9, BLOCK_SIZE}}},
        // dskput's closing entry after a short entry of eight blocks holds nothing to read.
        {"a closing entry",
         {{126, {30, 31, 32, 33, 34, 35, 36, 37}}, {0, {}}},
         126 * 128,
         {{30, 126 * 128}}},
        {"blocks past the records are not read", {{16, {40, 0, 999}}}, 2048, {{40, 2048}}},
        {"an entry without records ends the chain",
         {{128, {2, 3, 4, 5, 6, 7, 8, 9}}, {0, {}}},
         16384,
         {{2, 16384}}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.why);
        const file_chain& file = chain(c.entries);
        // layout_ is reused from case to case, which works because lay_out_file resets its size
        // and run count first.
        EXPECT_EQ(lay_out_file(directory_, file, IMAGE_SIZE, &layout_, &bad_block_),
                  layout_fault::NONE);
        EXPECT_EQ(layout_.size, c.size);
        EXPECT_EQ(file.size, c.size);
        EXPECT_EQ(runs(), c.runs);
    }
}

TEST_F(FileLayout, BlocksThatHoldNoDataOfTheImage) {
    struct fault_case {
        const char* why;
        std::vector<entry_spec> entries;
        int64_t image_length;
        layout_fault fault;
        uint16_t block;
    };
    // The image ends 200 bytes into block 10: too short for the block's 2048 bytes, but long
    // enough for a single record of 128.
    const uint32_t short_image = block_offset(10) + 200;
    // The case with block 390 gets an image one block longer than usual, so that the length cannot
    // be what refuses it. In the case with 17 records and only block 10 listed, the 17th record
    // needs a second slot, which reads as block 0.
    const std::vector<fault_case> cases = {
        {"block 0", {{16, {0}}}, IMAGE_SIZE, layout_fault::BLOCK_OUT_OF_RANGE, 0},
        {"a directory block", {{16, {1}}}, IMAGE_SIZE, layout_fault::BLOCK_OUT_OF_RANGE, 1},
        {"past the last block",
         {{32, {389, 390}}},
         IMAGE_SIZE + BLOCK_SIZE,
         layout_fault::BLOCK_OUT_OF_RANGE,
         390},
        {"a number no disk has",
         {{16, {0xFFFF}}},
         IMAGE_SIZE,
         layout_fault::BLOCK_OUT_OF_RANGE,
         0xFFFF},
        {"a block missing from a later entry",
         {{128, {2, 3, 4, 5, 6, 7, 8, 9}}, {17, {10}}},
         IMAGE_SIZE,
         layout_fault::BLOCK_OUT_OF_RANGE,
         0},
        {"the image ends inside the block",
         {{16, {10}}},
         short_image,
         layout_fault::BLOCK_PAST_END,
         10},
        {"the image ends before the block",
         {{32, {9, 11}}},
         short_image,
         layout_fault::BLOCK_PAST_END,
         11},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.why);
        // chain() rewrites directory_ while the arguments are evaluated; the array is passed as a
        // pointer, so lay_out_file sees the new entries in whichever order that happens.
        EXPECT_EQ(lay_out_file(directory_, chain(c.entries), c.image_length, &layout_, &bad_block_),
                  c.fault);
        // The block reported is the one that failed, not the first of the file: 389 passes before
        // 390 is named.
        EXPECT_EQ(bad_block_, c.block);
    }
    // Only the bytes the file needs must be there.
    EXPECT_EQ(lay_out_file(directory_, chain({{1, {10}}}), short_image, &layout_, &bad_block_),
              layout_fault::NONE);
}

}  // namespace
