// Images read back by an independent CP/M file-system reader: Debian's cpmtools, with a disk
// definition of this geometry copied into the working directory as "diskdefs".
#include <gtest/gtest.h>

#include <filesystem>

#include "image_compare.h"
#include "image_format/image_format.h"
#include "program_runner.h"

using namespace odi;

namespace {

// CP/M keeps a file's length in whole records, so the unused tail of the last record is filled
// with this mark.
constexpr uint8_t CPM_EOF = 0x1A;

// The && chain gives status 0 only when the shell finds all three tools.
bool have_cpmtools() {
    return run_program("/bin/sh",
                       {"-c", "command -v cpmls && command -v fsck.cpm && command -v cpmcp"})
               .status == 0;
}

class Cpmtools : public ::testing::Test {
  protected:
    // A skip here also keeps the test body from running. Otherwise the definition has to be in
    // dir_ before the first cpm() call, since the tools look for "diskdefs" in their working
    // directory.
    void SetUp() override {
        if (!have_cpmtools()) {
            GTEST_SKIP() << "cpmtools is not installed";
        }
        std::filesystem::copy_file(DISKDEFS_PATH, dir_ / "diskdefs");
    }

    // Puts the format option ahead of the caller's arguments and runs in dir_, so image and host
    // file names are given relative to that directory.
    run_result cpm(const std::string& tool, std::vector<std::string> args) {
        args.insert(args.begin(), {"-f", "orion"});
        return run_program(tool, args, {.directory = dir_.path()});
    }

    // With -n the checker only reports and repairs nothing, so the image that later steps read is
    // still the one dskput wrote.
    void expect_clean(const std::string& image) {
        run_result check = cpm("fsck.cpm", {"-n", image});
        EXPECT_EQ(check.status, 0) << check.output << check.errors;
    }

    // GoogleTest builds a new fixture object for each test, so no image carries over from one test
    // to another.
    temp_dir dir_;
};

TEST_F(Cpmtools, FreshImageIsAnEmptyDisk) {
    format_image(dir_, dir_ / "disk.odi");
    expect_clean("disk.odi");
    run_result listing = cpm("cpmls", {"disk.odi"});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.output, "");
}

// What a CP/M reader copies out: the file's bytes, then end-of-file marks to a whole record.
bytes as_records(bytes data) {
    // Rounds up to whole records: 70,000 bytes become 547 records, or 70,016 bytes with 16 marks
    // added. Empty data stays empty.
    data.resize((data.size() + RECORD_SIZE - 1) / RECORD_SIZE * RECORD_SIZE, CPM_EOF);
    return data;
}

TEST_F(Cpmtools, FilesPutByDskputReadBackWhole) {
    format_image(dir_, dir_ / "disk.odi");
    struct host_file {
        const char* name;
        const char* cpm_name;
        size_t size;
    };
    // The sizes sit on the edges of allocation: nothing, one byte, exactly one block, exactly one
    // directory entry, one byte past it, and a chain of 19 entries.
    const host_file files[] = {
        {"empty.txt", "empty.txt", 0},     {"one.bin", "one.bin", 1},
        {"block.com", "block.com", 2048},  {"extent.dat", "extent.dat", 16384},
        {"Mixed.Bas", "mixed.bas", 16385}, {"large.img", "large.img", 300000},
    };
    for (const host_file& file : files) {
        bytes data(file.size);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 131 + file.size);
        }
        write_file(dir_ / file.name, data);
        ASSERT_EQ(run_dskput({file.name, "disk.odi"}, {.directory = dir_.path()}).status, 0);
    }

    expect_clean("disk.odi");
    run_result listing = cpm("cpmls", {"disk.odi"});
    // The listing comes in name order under the heading of user 0, not in the order of the puts,
    // and shows Mixed.Bas in lower case.
    EXPECT_EQ(listing.output,
              "0:\nblock.com\nempty.txt\nextent.dat\nlarge.img\nmixed.bas\none.bin\n");
    for (const host_file& file : files) {
        SCOPED_TRACE(file.name);
        std::string copy = std::string("out-") + file.cpm_name;
        // The "0:" prefix marks the file inside the image, in user area 0; the name without a
        // prefix is the host copy.
        ASSERT_EQ(cpm("cpmcp", {"disk.odi", std::string("0:") + file.cpm_name, copy}).status, 0);
        EXPECT_TRUE(
            same_file_bytes(read_file(dir_ / copy), as_records(read_file(dir_ / file.name))));
    }
}

// The directory here comes from another tool rather than format_image, and 70,000 bytes need five
// entries, so dskput has to build a chain in it.
TEST_F(Cpmtools, ImageMadeByMkfsTakesAFile) {
    ASSERT_EQ(cpm("mkfs.cpm", {"made.odi"}).status, 0);
    bytes data(70000, 0x33);
    write_file(dir_ / "note.txt", data);

    run_result put = run_dskput({"note.txt", "made.odi"}, {.directory = dir_.path()});

    EXPECT_EQ(put.status, 0) << put.output;
    expect_clean("made.odi");
    ASSERT_EQ(cpm("cpmcp", {"made.odi", "0:note.txt", "back.txt"}).status, 0);
    EXPECT_TRUE(same_file_bytes(read_file(dir_ / "back.txt"), as_records(data)));
}

}  // namespace

// A file put again, bigger and then smaller, is one file with the newest bytes for CP/M too.
TEST_F(Cpmtools, AFilePutAgainIsOneFileWithItsNewBytes) {
    format_image(dir_, dir_ / "disk.odi");
    write_file(dir_ / "other.txt", bytes(3000, 'x'));
    ASSERT_EQ(run_dskput({"other.txt", "disk.odi"}, {.directory = dir_.path()}).status, 0);
    // In 2,048-byte blocks the rounds take 3, 35 and 6, so the chain grows from one entry to five
    // and shrinks back to one.
    for (size_t size : {5000, 70000, 12000}) {
        SCOPED_TRACE(size);
        bytes data(size);
        for (size_t i = 0; i < data.size(); ++i) {
            // Adding the size shifts the pattern each round: byte 0 is 136, then 112, then 224, so
            // bytes left from an earlier put show up.
            data[i] = static_cast<uint8_t>(i * 7 + size);
        }
        write_file(dir_ / "prog.com", data);
        ASSERT_EQ(run_dskput({"prog.com", "disk.odi"}, {.directory = dir_.path()}).status, 0);

        expect_clean("disk.odi");
        EXPECT_EQ(cpm("cpmls", {"disk.odi"}).output, "0:\nother.txt\nprog.com\n");
        ASSERT_EQ(cpm("cpmcp", {"disk.odi", "0:prog.com", "back.com"}).status, 0);
        EXPECT_TRUE(same_file_bytes(read_file(dir_ / "back.com"), as_records(data)));
    }
}
