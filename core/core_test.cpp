// The jobs on images in memory: what putting a name again does, what is refused, the same bytes
// through a host file, and one failed transfer at a time at the store's seam.
#include "core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "attributes.h"
#include "entry_names.h"
#include "file_store.h"
#include "image_compare.h"
#include "image_format/block_map.h"
#include "raw_entry.h"

using namespace odi;

namespace {

using bytes = std::vector<uint8_t>;

// Byte 0 is 0xC3, the SYSTEM_SIGNATURE that looks_like_system asks for. The step of 13 is odd, so
// 256 bytes in a row are all different and a system area shifted by a few bytes shows in a
// comparison.
bytes system_area() {
    bytes system(SYSTEM_AREA_SIZE);
    for (size_t i = 0; i < system.size(); ++i) {
        system[i] = static_cast<uint8_t>(i * 13 + 0xC3);
    }
    return system;
}

memory_store fresh_store() {
    memory_store store;
    bytes system = system_area();
    EXPECT_TRUE(make_image(store, system.data()).ok());
    return store;
}

// The i / 1000 term tells blocks apart. By i * 7 alone the pattern repeats after 256 bytes, so
// 2048-byte blocks would be equal and swapped ones would pass; with seed 1, byte 0 is 1 and byte
// 2048 is 3, as 7 * 2048 is a multiple of 256.
bytes file_bytes(size_t size, uint8_t seed) {
    bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 7 + i / 1000);
    }
    return data;
}

// Runs the whole put, from host path to directory entry, with no attributes given, so the new
// entries get clear bits; a test that needs a bit sets it in the entry afterwards.
job_result put(image_store& image, const char* name, const bytes& data) {
    memory_source source(data.data(), data.size());
    return put_file(image, entry_name_of_path(name), source);
}

// What read_file gives back: the bytes in whole records, the last one filled with 0x1A.
bytes padded(bytes data) {
    // Rounds up to whole 128-byte records: 100 bytes become 128 and 3000 become 3072, while 16384
    // is already whole and empty data stays empty.
    data.resize((data.size() + RECORD_SIZE - 1) / RECORD_SIZE * RECORD_SIZE, CPM_EOF);
    return data;
}

struct shown_file {
    std::string name;
    bytes data;
    bool operator==(const shown_file&) const = default;
};

// Every file of the image as a reader sees it, in listing order.
std::vector<shown_file> files_of(image_store& image) {
    image_directory directory;
    EXPECT_TRUE(read_image_directory(image, image_use::READ, &directory).ok());
    std::vector<shown_file> files;
    // read_file is told no capacity, so the buffer must hold the longest chain a directory can
    // describe; one buffer serves each file in turn and only the first size bytes are copied out.
    bytes buffer(MAX_FILE_SIZE);
    for (uint32_t f = 0; f < directory.catalog.file_count; ++f) {
        char shown[SHOWN_NAME_SIZE];
        format_shown_name(directory.catalog.files[f], shown, true);
        uint32_t size = 0;
        EXPECT_TRUE(read_file(image, directory, f, buffer.data(), &size).ok()) << shown;
        files.push_back({shown, bytes(buffer.begin(), buffer.begin() + size)});
    }
    return files;
}

// Points into the store's own bytes, so a test can change an entry behind the jobs' back. The
// index isn't checked against DIR_ENTRIES, and the pointer mustn't be kept over a job that may
// lengthen the image, which can move the vector's storage.
uint8_t* entry_at(memory_store& image, uint32_t index) {
    return image.bytes().data() + SYSTEM_AREA_SIZE + index * DIR_ENTRY_SIZE;
}

// The first block of the file at directory entry `index`.
uint16_t first_block_of(memory_store& image, uint32_t index) {
    return entry_block(entry_at(image, index), 0);
}

// Whether `after` keeps what `before` holds for its files: the length, the system area, the
// directory and every block an entry in use lists.
::testing::AssertionResult kept_as_it_was(const bytes& after, const bytes& before) {
    if (after.size() != before.size()) {
        return ::testing::AssertionFailure()
               << "length " << after.size() << ", was " << before.size();
    }
    if (before.size() < DIRECTORY_END) {
        return same_image(after, before);  // no whole directory: every byte is kept
    }
    block_map map;
    map_used_blocks(before.data() + SYSTEM_AREA_SIZE, &map);
    // Starts from after, so blocks that no entry lists compare equal to themselves: a failed put
    // may have written there. What before must keep is then laid over it, and a difference left
    // marks a byte that was lost.
    bytes expected = after;
    std::memcpy(expected.data(), before.data(), DIRECTORY_END);
    for (uint32_t block = FIRST_DATA_BLOCK; block < MAP_SIZE; ++block) {
        size_t begin = block_offset(static_cast<uint16_t>(block));
        if (map.used[block] && begin < before.size()) {
            // An image may end inside its last block, so the copy stops at the image's end.
            size_t end = std::min<size_t>(begin + BLOCK_SIZE, before.size());
            std::copy(before.begin() + begin, before.begin() + end, expected.begin() + begin);
        }
    }
    return same_image(after, expected);
}

// A file that lost an extent and a fragment are no file as it was put: neither is read.
TEST(ReadJob, BrokenFilesAreRefused) {
    memory_store image = fresh_store();
    // Eight blocks and 128 records make extent 0 full. Extent 2 then follows with extent 1 absent,
    // so the catalog holds A twice: file 0, which lost extent 1, and file 1, a fragment beginning
    // at entry 1. B is whole and has index 2.
    std::vector<uint16_t> full = {2, 3, 4, 5, 6, 7, 8, 9};
    set_entry(image.bytes(), {0, 0, "A       DAT", 0, 0, 0, 128, full});
    set_entry(image.bytes(), {1, 0, "A       DAT", 2, 0, 0, 16, {10}});
    set_entry(image.bytes(), {2, 0, "B       DAT", 0, 0, 0, 16, {11}});
    image_directory directory;
    ASSERT_TRUE(read_image_directory(image, image_use::READ, &directory).ok());
    ASSERT_EQ(directory.catalog.file_count, 3u);
    struct read_case {
        uint32_t file;
        job_error error;
        uint32_t value;  // the lost extent, or the fragment's first entry
    };
    const read_case cases[] = {
        {0, job_error::LOST_EXTENT, 1}, {1, job_error::FRAGMENT, 1}, {2, job_error::NONE, 0}};
    bytes buffer(MAX_FILE_SIZE);
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.file);
        uint32_t size = 0;
        job_result result = read_file(image, directory, c.file, buffer.data(), &size);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.value, c.value);
        EXPECT_EQ(check_file_blocks(directory, c.file).error, c.error);
        EXPECT_EQ(size, c.error == job_error::NONE ? 2048u : 0u);
    }
}

TEST(PutJob, ANamePutAgainReplacesItsOldCopy) {
    const bytes small = file_bytes(100, 1);
    const bytes large = file_bytes(20000, 2);  // two entries, blocks 2 to 11 on a fresh image
    const bytes other = file_bytes(3000, 3);
    struct replace_case {
        const char* why;
        std::vector<std::pair<const char*, const bytes*>> puts;
        std::vector<shown_file> files;
        uint16_t last_first_block;  // where the last put's bytes begin
    };
    // A put takes the lowest free blocks, counting the old copy's as taken. In the first case
    // small holds block 2 and other 3 and 4, so large begins at 5; in the second large holds 2 to
    // 11, so small begins at 12.
    const std::vector<replace_case> cases = {
        {"a bigger version",
         {{"a.dat", &small}, {"b.txt", &other}, {"a.dat", &large}},
         {{"A.DAT", padded(large)}, {"B.TXT", padded(other)}},
         5},
        {"a smaller version",
         {{"a.dat", &large}, {"a.dat", &small}},
         {{"A.DAT", padded(small)}},
         12},
        // The old copy's blocks were taken when the run began; a third put finds them free.
        {"blocks come back only once the copy is gone",
         {{"a.dat", &large}, {"a.dat", &large}, {"a.dat", &large}},
         {{"A.DAT", padded(large)}},
         2},
        {"case and folders do not matter",
         {{"dir/A.DAT", &small}, {"other/a.dat", &large}},
         {{"A.DAT", padded(large)}},
         3},
    };
    for (const replace_case& c : cases) {
        SCOPED_TRACE(c.why);
        memory_store image = fresh_store();
        for (const auto& [name, data] : c.puts) {
            ASSERT_TRUE(put(image, name, *data).ok()) << name;
        }
        EXPECT_EQ(files_of(image), c.files);
        // Entry 0 belonged to the first copy, and the replacement takes it over in the same
        // directory write, so the file keeps its place in the listing.
        EXPECT_EQ(first_block_of(image, 0), c.last_first_block);
    }
}

TEST(PutJob, ReplacingLeavesOtherUsersAndKeepsToAttributeBlindNames) {
    memory_store image = fresh_store();
    bytes old_data = file_bytes(5000, 4);
    ASSERT_TRUE(put(image, "a.txt", old_data).ok());
    // The same name in user area 3, and the old copy's system attribute set.
    std::memcpy(entry_at(image, 1), entry_at(image, 0), DIR_ENTRY_SIZE);
    entry_at(image, 1)[STATUS_OFFSET] = 3;
    // 5000 bytes gave the copied entry three blocks. It now gets block 300 and one record, and its
    // other two slots are emptied, so the two entries share no block.
    set_entry_block(entry_at(image, 1), 0, 300);
    set_entry_block(entry_at(image, 1), 1, 0);
    set_entry_block(entry_at(image, 1), 2, 0);
    entry_at(image, 1)[RECORDS_OFFSET] = 1;
    // The mask is the same bit 7 for each attribute; the second extension byte makes it the system
    // one. X is now stored as 0xD8 instead of 0x58, so a plain byte comparison of names would miss
    // the old copy.
    entry_at(image, 0)[EXT_OFFSET + 1] |= READ_ONLY_BIT;

    bytes new_data = file_bytes(700, 5);
    ASSERT_TRUE(put(image, "a.txt", new_data).ok());
    std::vector<shown_file> files = files_of(image);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (shown_file{"A.TXT", padded(new_data)}));
    EXPECT_EQ(files[1].name, "3:A.TXT");
}

TEST(PutJob, RefusalsChangeNothing) {
    const bytes large = file_bytes(200 * BLOCK_SIZE, 6);
    struct refusal_case {
        const char* why;
        std::function<void(memory_store&)> prepare;
        const char* name;
        size_t size;
        job_error error;
    };
    const std::vector<refusal_case> cases = {
        // 200 of 388 blocks are the old copy's, and stay its own until the new one is whole.
        {"the new copy fits only in the old one's blocks",
         [&](memory_store& image) { ASSERT_TRUE(put(image, "big.dat", large).ok()); }, "big.dat",
         large.size(), job_error::DISK_FULL},
        {"a read-only copy",
         [](memory_store& image) {
             ASSERT_TRUE(put(image, "keep.txt", file_bytes(10, 1)).ok());
             entry_at(image, 0)[EXT_OFFSET] |= READ_ONLY_BIT;
         },
         "keep.txt", 10, job_error::READ_ONLY},
        {"a name with nothing before its dot", [](memory_store&) {}, "dir/.profile", 10,
         job_error::BAD_NAME},
        {"a name cut to nothing at its first byte above 0x7F", [](memory_store&) {}, "\xC3\xA9.txt",
         10, job_error::BAD_NAME},
        {"a star", [](memory_store&) {}, "a*.txt", 10, job_error::BAD_NAME},
        {"a question mark in the extension", [](memory_store&) {}, "a.t?t", 10,
         job_error::BAD_NAME},
        {"a control byte", [](memory_store&) {}, "a\x01.txt", 10, job_error::BAD_NAME},
        {"an image one byte short of its directory",
         [](memory_store& image) { image.bytes().resize(DIRECTORY_END - 1); }, "a.txt", 10,
         job_error::NOT_AN_IMAGE},
        {"a status no directory entry has",
         [](memory_store& image) { entry_at(image, 7)[STATUS_OFFSET] = 0x55; }, "a.txt", 10,
         job_error::NOT_AN_IMAGE},
        {"a full directory",
         [](memory_store& image) {
             // These entries are in use but list no blocks, so the refusal comes from the lack of
             // an entry while each data block is still free.
             for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
                 set_entry(image.bytes(), {index, 0, "X          ", 0, 0, 0, 0, {}});
             }
         },
         "a.txt", 10, job_error::DISK_FULL},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.why);
        memory_store image = fresh_store();
        c.prepare(image);
        bytes before = image.bytes();
        // Seed 9 differs from the seeds of the prepared files, so a new byte that lands in a kept
        // block shows up.
        job_result result = put(image, c.name, file_bytes(c.size, 9));
        EXPECT_EQ(result.error, c.error);
        // Blocks that were free may hold what a failed run wrote before it ran out of room.
        EXPECT_TRUE(kept_as_it_was(image.bytes(), before));
    }
}

// An entry of eight blocks is followed by an empty one that closes the chain, where an entry is
// left for it; a file that fits in the entries left is stored all the same.
TEST(PutJob, TheClosingEntryTakesOnlyAnEntryThatIsLeft) {
    struct closing_case {
        size_t size;
        uint32_t free_entries;
        job_error error;
        uint32_t entries_used;
    };
    // 16000 bytes are 125 records, which is less than a full entry, yet they touch eight blocks
    // and so get a closing entry if one is free. 16384 bytes fill one entry exactly. One byte more
    // needs a ninth block and so a second entry, which makes the shortage a DISK_FULL.
    const closing_case cases[] = {
        {16000, 2, job_error::NONE, 2}, {16000, 1, job_error::NONE, 1},
        {16384, 1, job_error::NONE, 1}, {16385, 1, job_error::DISK_FULL, 0},
        {16385, 2, job_error::NONE, 2},
    };
    for (const closing_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.free_entries) +
                     " entries free");
        memory_store image = fresh_store();
        // Entries from free_entries on are taken by user 5 without any blocks, which leaves just
        // the first free_entries for the put.
        for (uint32_t index = c.free_entries; index < DIR_ENTRIES; ++index) {
            set_entry(image.bytes(), {index, 5, "TAKEN      ", 0, 0, 0, 0, {}});
        }
        bytes data = file_bytes(c.size, 7);
        EXPECT_EQ(put(image, "f.bin", data).error, c.error);
        uint32_t used = 0;
        for (uint32_t index = 0; index < c.free_entries; ++index) {
            used += entry_in_use(entry_at(image, index));
        }
        EXPECT_EQ(used, c.entries_used);
        if (c.error == job_error::NONE) {
            EXPECT_EQ(files_of(image)[0].data, padded(data));
        }
    }
}

// An image that another CP/M tool made, shorter than a disk and all free, takes files.
TEST(PutJob, AShortImageThatHoldsADirectoryIsWrittenTo) {
    memory_store image(bytes(30720, FREE_MARK));
    bytes data = file_bytes(9000, 8);
    ASSERT_TRUE(put(image, "n.dat", data).ok());
    // 9000 bytes need five blocks, 2 to 6, so the image must end where block 7 would begin. The
    // last block is there whole although the file has only 808 bytes in it.
    EXPECT_EQ(image.bytes().size(), block_offset(FIRST_DATA_BLOCK + 5));
    EXPECT_EQ(files_of(image)[0].data, padded(data));
}

TEST(RenameJob, RenamesEveryEntryAndReplacesOnlyWhenAsked) {
    memory_store image = fresh_store();
    bytes a = file_bytes(40000, 1);
    bytes b = file_bytes(300, 2);
    // 40000 bytes take 20 blocks and so three entries, 0 to 2, with b.dat in entry 3. The catalog
    // counts files, not entries: a.dat is file 0 and b.dat file 1.
    ASSERT_TRUE(put(image, "a.dat", a).ok());
    ASSERT_TRUE(put(image, "b.dat", b).ok());
    entry_at(image, 0)[EXT_OFFSET + 2] |= READ_ONLY_BIT;  // archived: stays with the file

    image_directory directory;
    ASSERT_TRUE(read_image_directory(image, image_use::WRITE, &directory).ok());
    bytes before = image.bytes();
    EXPECT_EQ(rename_file(image, directory, 0, entry_name_of_path("b.dat"), false).error,
              job_error::NAME_TAKEN);
    EXPECT_EQ(rename_file(image, directory, 0, entry_name_of_path("b*.dat"), false).error,
              job_error::BAD_NAME);
    EXPECT_TRUE(same_image(image.bytes(), before));

    entry_name moved = entry_name_of_path("c.com");
    moved.user = 4;
    ASSERT_TRUE(rename_file(image, directory, 0, moved, false).ok());
    // The decoded directory describes the image before the rename; the next job must get one that
    // matches the image again.
    ASSERT_TRUE(read_image_directory(image, image_use::WRITE, &directory).ok());
    EXPECT_EQ(files_of(image),
              (std::vector<shown_file>{{"4:C.COM", padded(a)}, {"B.DAT", padded(b)}}));
    EXPECT_TRUE(is_archived(directory.catalog.files[0]));

    moved.user = 0;
    entry_name to_b = entry_name_of_path("b.dat");
    // With replace set, b.dat's entry is erased in the same write that renames file 0, so the name
    // is held once and carries a's bytes.
    ASSERT_TRUE(rename_file(image, directory, 0, to_b, true).ok());
    EXPECT_EQ(files_of(image), (std::vector<shown_file>{{"B.DAT", padded(a)}}));
}

// A session of jobs, run on an image in memory and on a host file, ends in the same bytes.
TEST(Stores, MemoryAndHostFileGiveTheSameImages) {
    // The second one.txt goes to new blocks while the first still holds its own, and two.bin is
    // then erased, so the images also carry leftovers in freed blocks. Both stores have to agree
    // on those bytes too.
    auto session = [](image_store& image) {
        bytes system = system_area();
        EXPECT_TRUE(make_image(image, system.data()).ok());
        EXPECT_TRUE(put(image, "one.txt", file_bytes(2049, 1)).ok());
        EXPECT_TRUE(put(image, "two.bin", file_bytes(40000, 2)).ok());
        EXPECT_TRUE(put(image, "one.txt", file_bytes(16000, 3)).ok());
        image_directory directory;
        EXPECT_TRUE(read_image_directory(image, image_use::WRITE, &directory).ok());
        bool chosen[DIR_ENTRIES] = {};
        chosen[1] = true;
        EXPECT_TRUE(remove_files(image, directory, chosen).ok());
        EXPECT_TRUE(read_image_directory(image, image_use::WRITE, &directory).ok());
        EXPECT_TRUE(rename_file(image, directory, 0, entry_name_of_path("three.txt"), false).ok());
    };
    memory_store in_memory;
    session(in_memory);

    // The process number keeps test runs that overlap from sharing a file, and the remove below
    // clears one left by an earlier run that had the same number.
    std::string path = (std::filesystem::temp_directory_path() /
                        ("odi-core-test-" + std::to_string(process_number()) + ".odi"))
                           .string();
    std::remove(path.c_str());
    host_file file = open_file(path.c_str(), open_mode::READ_WRITE_NEW);
    ASSERT_NE(file, NO_FILE) << last_error_reason();
    file_store on_disk(file);
    session(on_disk);
    int64_t length = 0;
    ASSERT_TRUE(on_disk.get_length(&length));
    bytes written(static_cast<size_t>(length));
    EXPECT_EQ(on_disk.read_at(written.data(), written.size(), 0), length);
    // Closed before the remove, since some hosts refuse to delete an open file, and compared only
    // afterwards, so a mismatch leaves no file behind.
    close_file(file);
    std::remove(path.c_str());
    EXPECT_TRUE(same_image(written, in_memory.bytes()));
}

TEST(Attributes, SetAndClearedInEveryEntryOfTheChainAlone) {
    memory_store image = fresh_store();
    ASSERT_TRUE(put(image, "other.txt", file_bytes(100, 4)).ok());
    ASSERT_TRUE(put(image, "long.bin", file_bytes(40000, 5)).ok());  // entries 1 to 3
    const bytes before = image.bytes();
    // The settings follow each other on one image, so each must also clear what the one before it
    // set; the last, with no bits, has to bring back the bytes of before exactly.
    const file_attributes settings[] = {{true, false, false}, {false, true, true}, {}};
    for (const file_attributes& attributes : settings) {
        image_directory directory;
        // set_attributes builds its write from the directory bytes it is handed, so they are read
        // again on each round.
        ASSERT_TRUE(read_image_directory(image, image_use::WRITE, &directory).ok());
        ASSERT_TRUE(set_attributes(image, directory, 1, attributes).ok());
        bytes expected = before;
        const bool bits[] = {attributes.read_only, attributes.system, attributes.archived};
        for (uint32_t index = 1; index <= 3; ++index) {
            for (uint32_t i = 0; i < EXT_SIZE; ++i) {
                if (bits[i]) {
                    expected[block_offset(0) + index * DIR_ENTRY_SIZE + EXT_OFFSET + i] |= 0x80;
                }
            }
        }
        EXPECT_TRUE(same_image(image.bytes(), expected));
        ASSERT_TRUE(read_image_directory(image, image_use::WRITE, &directory).ok());
        file_attributes read = attributes_of(directory.catalog.files[1]);
        EXPECT_EQ(read.read_only, attributes.read_only);
        EXPECT_EQ(read.system, attributes.system);
        EXPECT_EQ(read.archived, attributes.archived);
    }
    image_directory directory;
    ASSERT_TRUE(read_image_directory(image, image_use::WRITE, &directory).ok());
    EXPECT_EQ(set_attributes(image, directory, 2, {}).error, job_error::NO_SUCH_FILE);
}

// A store in memory that fails the n-th transfer of one kind, as a host file can.
enum class transfer { READ, WRITE, LENGTH, TRUNCATE, FLUSH };
constexpr transfer TRANSFERS[] = {transfer::READ, transfer::WRITE, transfer::LENGTH,
                                  transfer::TRUNCATE, transfer::FLUSH};
// The enum's value is the index, so the names must stand in the enum's order.
const char* transfer_name(transfer kind) {
    const char* names[] = {"read", "write", "length", "truncate", "flush"};
    return names[static_cast<int>(kind)];
}

// Wraps a memory_store and lets one transfer fail: the failing-th of the chosen kind, counted from
// 1. Transfers after it work again, which gives a job the chance to undo its work. With failing 0
// no transfer fails, as the count is already 1 when first compared.
class faulty_store final : public image_store {
  public:
    faulty_store(bytes image, transfer kind, uint32_t failing)
        : memory_(std::move(image)), kind_(kind), failing_(failing) {}

    int64_t read_at(void* buffer, size_t size, int64_t offset) override {
        return fails(transfer::READ) ? -1 : memory_.read_at(buffer, size, offset);
    }
    bool write_at(const void* buffer, size_t size, int64_t offset) override {
        if (fails(transfer::WRITE)) {
            // Half of it lands, as a write cut short by a full disk.
            static_cast<void>(memory_.write_at(buffer, size / 2, offset));
            return false;
        }
        return memory_.write_at(buffer, size, offset);
    }
    bool get_length(int64_t* length) override {
        return !fails(transfer::LENGTH) && memory_.get_length(length);
    }
    bool truncate(int64_t length) override {
        return !fails(transfer::TRUNCATE) && memory_.truncate(length);
    }
    bool flush() override { return !fails(transfer::FLUSH); }
    bool can_resize() override { return true; }
    const char* failure_reason() const override { return "Input/output error"; }

    const bytes& contents() const { return memory_.bytes(); }
    bool failed() const { return failed_; }

  private:
    bool fails(transfer kind) {
        // The order of the tests matters: a transfer of another kind leaves count_ alone. With
        // WRITE and 2, the first write counts 1 and passes, the second counts 2 and fails, the
        // third counts 3 and passes, however many reads lie between.
        if (kind != kind_ || ++count_ != failing_) {
            return false;
        }
        failed_ = true;
        return true;
    }

    memory_store memory_;
    transfer kind_;
    uint32_t failing_;
    uint32_t count_ = 0;
    bool failed_ = false;
};

TEST(StoreFaults, EachFailedTransferLeavesTheImageAsItWas) {
    memory_store base = fresh_store();
    ASSERT_TRUE(put(base, "keep.txt", file_bytes(20000, 1)).ok());
    ASSERT_TRUE(put(base, "swap.bin", file_bytes(3000, 2)).ok());
    const bytes before = base.bytes();
    const bytes data = file_bytes(70000, 3);
    // The directory is read through the store under test, so that read's own transfers can fail as
    // well; its result is then returned and the job doesn't run.
    auto with_directory = [](image_store& image,
                             const std::function<job_result(const image_directory&)>& job) {
        image_directory directory;
        job_result result = read_image_directory(image, image_use::WRITE, &directory);
        return result.ok() ? job(directory) : result;
    };
    struct job_case {
        const char* name;
        std::function<job_result(image_store&)> run;
        bool writes;  // a success changes the image
    };
    const std::vector<job_case> jobs = {
        {"put a new file", [&](image_store& image) { return put(image, "new.dat", data); }, true},
        {"put a file again", [&](image_store& image) { return put(image, "swap.bin", data); },
         true},
        {"remove a file",
         [&](image_store& image) {
             return with_directory(image, [&](const image_directory& directory) {
                 bool chosen[DIR_ENTRIES] = {true};
                 return remove_files(image, directory, chosen);
             });
         },
         true},
        {"rename a file",
         [&](image_store& image) {
             return with_directory(image, [&](const image_directory& directory) {
                 return rename_file(image, directory, 1, entry_name_of_path("other.bin"), false);
             });
         },
         true},
        {"set the attribute bits",
         [&](image_store& image) {
             return with_directory(image, [&](const image_directory& directory) {
                 return set_attributes(image, directory, 0, {true, true, false});
             });
         },
         true},
        {"read a file",
         [&](image_store& image) {
             return with_directory(image, [&](const image_directory& directory) {
                 bytes buffer(MAX_FILE_SIZE);
                 uint32_t size = 0;
                 return read_file(image, directory, 0, buffer.data(), &size);
             });
         },
         false},
        {"make an image",
         [&](image_store& image) {
             bytes system = system_area();
             return make_image(image, system.data());
         },
         true},
    };
    for (const job_case& job : jobs) {
        // Zero makes this store fault-free, and its contents after the job are what a run that
        // reports success has to match.
        faulty_store clean(before, transfer::READ, 0);
        ASSERT_TRUE(job.run(clean).ok()) << job.name;
        for (transfer kind : TRANSFERS) {
            // The n-th transfer of the kind fails, for every n the job reaches.
            for (uint32_t n = 1;; ++n) {
                SCOPED_TRACE(std::string(job.name) + ": " + transfer_name(kind) + " " +
                             std::to_string(n) + " fails");
                faulty_store image(before, kind, n);
                job_result result = job.run(image);
                // The job made fewer than n transfers of this kind, so a larger n would change
                // nothing and the next kind is due.
                if (!image.failed()) {
                    break;
                }
                if (result.ok()) {
                    // Only a failure the job does not depend on may pass: the result is whole.
                    EXPECT_TRUE(same_image(image.contents(), clean.contents()));
                    continue;
                }
                // Just one transfer fails per run, so the undo itself has working transfers and
                // must succeed.
                EXPECT_FALSE(result.undo_failed);
                EXPECT_STREQ(result.reason, "Input/output error");
                // make_image empties the store before it fills it, so the old files are not
                // expected back.
                if (std::string(job.name) != "make an image") {
                    EXPECT_TRUE(kept_as_it_was(image.contents(), before));
                }
            }
        }
    }
}

}  // namespace
