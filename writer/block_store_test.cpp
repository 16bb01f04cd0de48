// The block store on small images: what the directory marks, what the searches hand out, and how
// a failed run ends.
#include "block_store.h"

#include "image_compare.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace odi;

namespace {

using bytes = std::vector<uint8_t>;

constexpr const char* DISK_FULL = "^Disk full !\a\n$";

bytes fresh_image() {
    bytes image(IMAGE_SIZE, FREE_MARK);
    std::fill(image.begin(), image.begin() + SYSTEM_AREA_SIZE, 0xC3);
    return image;
}

void set_entry(bytes& image, uint32_t index, uint8_t status, std::vector<uint16_t> blocks) {
    dir_entry entry{};
    entry.status = status;
    std::memcpy(entry.name, "FILE    ", NAME_SIZE);
    std::memcpy(entry.ext, "BIN", EXT_SIZE);
    blocks.resize(BLOCKS_PER_ENTRY, 0);
    std::copy(blocks.begin(), blocks.end(), entry.blocks);
    write_dir_entry(entry, image.data() + SYSTEM_AREA_SIZE + index * DIR_ENTRY_SIZE);
}

// How a test opens its image: as the programs do, through the platform layer, or (POSIX only)
// for writing alone, so that every read fails.
enum class image_access { READ, READ_WRITE, WRITE_ONLY };

// The child of a death test speaks as a program does (start_program: every stream binary), on
// the stream the test reads.
void speak_on_standard_error() {
    int argc = 0;
    char** argv = nullptr;
    start_program(&argc, &argv);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Each test starts as a new run would: an all-zero directory buffer and the image open.
class BlockStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // Forward slashes on every host: the name appears in a message matched as a pattern.
        path_ = (std::filesystem::temp_directory_path() /
                 ("odi-block-store-" + std::to_string(process_number()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .generic_string();
        std::memset(directory_buffer, 0, sizeof directory_buffer);
    }
    void TearDown() override {
        close_image();
        std::remove(path_.c_str());
    }

    void close_image() {
        if (image_handle != NO_FILE) {
            close_file(image_handle);
        }
        image_handle = NO_FILE;
    }

    void open_image(const bytes& contents, image_access access = image_access::READ_WRITE) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()),
                   static_cast<std::streamsize>(contents.size()));
        switch (access) {
            case image_access::READ:
                image_handle = open_file(path_.c_str(), open_mode::READ);
                break;
            case image_access::READ_WRITE:
                image_handle = open_file(path_.c_str(), open_mode::READ_WRITE);
                break;
            case image_access::WRITE_ONLY:
#ifndef _WIN32
                image_handle = open(path_.c_str(), O_WRONLY);
#endif
                break;
        }
        ASSERT_NE(image_handle, NO_FILE);
        image_name = path_.c_str();
    }

    bytes image_bytes() const {
        std::ifstream file(path_, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::vector<uint32_t> used_blocks() const {
        std::vector<uint32_t> used;
        for (uint32_t block = 0; block < MAP_SIZE; ++block) {
            if (allocation_map[block] != MAP_FREE) {
                EXPECT_EQ(allocation_map[block], MAP_USED);
                used.push_back(block);
            }
        }
        return used;
    }

    std::string path_;
};

TEST_F(BlockStore, FreshImageMapsNothingAndOffersEntryZeroAndBlockTwo) {
    open_image(fresh_image());
    load_allocation();
    EXPECT_TRUE(used_blocks().empty());
    EXPECT_EQ(find_free_entry(0), 0u);
    EXPECT_EQ(find_free_block(FIRST_DATA_BLOCK), 2u);
}

TEST_F(BlockStore, InUseEntriesMarkEverySlotTheyHold) {
    bytes image = fresh_image();
    set_entry(image, 0, 0x00, {2, 3, 4});
    // Any status but the free mark is in use, and block 1 of the directory counts too.
    set_entry(image, 64, 0x1F, {9, 10});
    set_entry(image, 127, 0x01, {389});
    set_entry(image, 5, FREE_MARK, {5, 6, 7});  // free: its stale slots do not count
    open_image(image);
    load_allocation();

    EXPECT_EQ(used_blocks(), (std::vector<uint32_t>{0, 2, 3, 4, 9, 10, 389}));
    EXPECT_EQ(find_free_block(2), 5u);
    EXPECT_EQ(find_free_block(9), 11u);
    EXPECT_EQ(find_free_entry(0), 1u);
}

TEST_F(BlockStore, ForeignBlockNumbersStayInsideTheMap) {
    bytes image = fresh_image();
    set_entry(image, 0, 0x00, {390, 1023, 1024, 40000, 0xFFFF});
    open_image(image);
    load_allocation();

    EXPECT_EQ(used_blocks(), (std::vector<uint32_t>{0, 390, 1023}));
    EXPECT_EQ(find_free_block(389), 389u);
}

TEST_F(BlockStore, WrittenBlocksAreMarkedAndLandAtTheirOffsets) {
    open_image(fresh_image());
    load_allocation();
    uint8_t block[BLOCK_SIZE];
    std::memset(block, 0x5A, sizeof block);
    write_block(7, block);
    bytes run(3 * BLOCK_SIZE, 0x77);
    write_block_run(20, 3, run.data());

    EXPECT_EQ(find_free_block(7), 8u);
    EXPECT_EQ(find_free_block(20), 23u);
    bytes expected = fresh_image();
    std::fill_n(expected.begin() + block_offset(7), BLOCK_SIZE, 0x5A);
    std::fill_n(expected.begin() + block_offset(20), 3 * BLOCK_SIZE, 0x77);
    EXPECT_TRUE(same_image(image_bytes(), expected));
}

TEST_F(BlockStore, SaveDirectoryWritesBackWhatWasRead) {
    bytes image = fresh_image();
    for (uint32_t i = 0; i < DIR_SIZE; ++i) {
        image[SYSTEM_AREA_SIZE + i] = static_cast<uint8_t>(i * 13 + 1);
    }
    open_image(image);
    load_allocation();
    save_directory();
    EXPECT_TRUE(same_image(image_bytes(), image));
}

TEST_F(BlockStore, EntrySearchStartsAtItsArgumentAndEndsTheRunWhenNoneIsFree) {
    bytes image = fresh_image();
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        if (index != 3) {
            set_entry(image, index, 0x00, {});
        }
    }
    open_image(image);
    load_allocation();
    EXPECT_EQ(find_free_entry(0), 3u);
    EXPECT_EXIT((speak_on_standard_error(), find_free_entry(4)), ::testing::ExitedWithCode(13),
                DISK_FULL);
}

// A directory read whole or not at all: a short image has no free entry, a failed read is an
// error, and the run ends before anything is written.
TEST_F(BlockStore, DirectoryThatCannotBeReadWholeEndsTheLoad) {
    struct load_case {
        const char* why;
        size_t length;
        image_access access;
        std::string expected;  // PATH stands for the image's name
    };
    const std::vector<load_case> cases = {
        {"shorter than the system area", 10000, image_access::READ_WRITE, DISK_FULL},
        {"ends inside directory block 0", SYSTEM_AREA_SIZE + 1500, image_access::READ_WRITE,
         DISK_FULL},
        {"one byte short of the directory", DIRECTORY_END - 1, image_access::READ_WRITE, DISK_FULL},
#ifndef _WIN32
        {"its read fails", IMAGE_SIZE, image_access::WRITE_ONLY, "^PATH image read error !\n$"},
#endif
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.why);
        bytes image = fresh_image();
        image.resize(c.length);
        close_image();
        open_image(image, c.access);
        std::string expected = c.expected;
        if (expected.find("PATH") != std::string::npos) {
            expected.replace(expected.find("PATH"), 4, path_);
        }
        EXPECT_EXIT((speak_on_standard_error(), load_allocation()), ::testing::ExitedWithCode(13),
                    expected);
        EXPECT_TRUE(same_image(image_bytes(), image));
    }
}

TEST_F(BlockStore, BlockSearchNeverPassesTheImagesLastBlock) {
    bytes image = fresh_image();
    std::vector<uint16_t> slots;
    uint32_t index = 0;
    for (uint16_t block = FIRST_DATA_BLOCK; block < LAST_BLOCK; ++block) {
        slots.push_back(block);
        if (slots.size() == BLOCKS_PER_ENTRY) {
            set_entry(image, index++, 0x00, slots);
            slots.clear();
        }
    }
    set_entry(image, index, 0x00, slots);
    open_image(image);
    load_allocation();

    EXPECT_EQ(find_free_block(FIRST_DATA_BLOCK), LAST_BLOCK);
    EXPECT_EXIT((speak_on_standard_error(), find_free_block(LAST_BLOCK + 1)),
                ::testing::ExitedWithCode(13), DISK_FULL);
    EXPECT_EQ(image_bytes().size(), IMAGE_SIZE);
}

TEST_F(BlockStore, FailedWriteEndsTheRunWithItsMessage) {
    open_image(fresh_image(), image_access::READ);
    load_allocation();
    uint8_t block[BLOCK_SIZE] = {};
    // A Windows death test runs in a process of its own, whose image has its number in its name.
    std::string expected =
        "^.*/odi-block-store-.*-FailedWriteEndsTheRunWithItsMessage image "
        "write error !\n$";
    EXPECT_EXIT((speak_on_standard_error(), write_block(2, block)), ::testing::ExitedWithCode(13),
                expected);
    EXPECT_EQ(allocation_map[2], MAP_FREE);
}

}  // namespace
