// dskget as a user runs it: files of fixture images copied out whole, under names that never
// leave the destination and never take an existing file without -f; failures that leave no half
// file; files written by cpmtools and by dskput read back the same as cpmtools reads them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "image_format/image_format.h"
#include "program_runner.h"

using namespace odi;

namespace {

namespace fs = std::filesystem;

// The exact text expected on standard output for -h, and at the end of standard error for a
// command line that is refused.
const std::string USAGE =
    "usage: dskget [-t] [-f] [-v] [-C DIR] <ODI_filename> [PATTERN...]\n"
    "       dskget -c [-t] <ODI_filename> PATTERN\n";
// Full path of the program, for the tests that start it through strace or a shell instead of the
// fixture's dskget().
const std::string DSKGET = std::string(PROGRAMS_DIR) + "/dskget";

// The term i * 37 alone repeats every 256 bytes, which would make all blocks alike; i / 509 shifts
// the pattern, so a block copied to the wrong place is noticed. With seed 1 the bytes begin 1, 38,
// 75, and byte 509 is 147 where the first term alone would give 146.
bytes file_bytes(size_t size, uint8_t seed) {
    bytes contents(size);
    for (size_t i = 0; i < size; ++i) {
        contents[i] = static_cast<uint8_t>(seed + i * 37 + i / 509);
    }
    return contents;
}

// Goes by the string's length, so 0x1A and zero bytes inside the text are kept.
bytes text_bytes(const std::string& text) {
    return bytes(text.begin(), text.end());
}

// What a file put by dskput holds on the image: its bytes, then 0x1A to a whole record.
bytes as_records(bytes data) {
    // Rounds the size up to a multiple of 128: 1000 bytes become 8 records, 1024 bytes. An exact
    // multiple gains nothing and an empty file stays empty.
    data.resize((data.size() + RECORD_SIZE - 1) / RECORD_SIZE * RECORD_SIZE, CPM_EOF);
    return data;
}

// A fixture image: a system area, an empty directory, entries laid down one by one.
class image_builder {
  public:
    image_builder() : image_(formatted_image(system_file_bytes(SYSTEM_AREA_SIZE, 0xC3))) {}

    // The index is not checked here, so callers keep it within the directory. The pointer leads
    // into image_ itself, and writes through it change the image.
    uint8_t* entry(uint32_t index) {
        return image_.data() + SYSTEM_AREA_SIZE + index * DIR_ENTRY_SIZE;
    }

    // One raw entry; `name_ext` is the 11 bytes of the name and extension fields.
    void set_entry(uint32_t index, uint8_t user, const std::string& name_ext, uint32_t extent,
                   uint8_t records, const std::vector<uint16_t>& blocks,
                   uint8_t last_record_bytes = 0) {
        EXPECT_EQ(name_ext.size(), NAME_SIZE + EXT_SIZE);
        uint8_t* raw = entry(index);
        // Clearing the entry first leaves 0 in each block slot that `blocks` does not fill. The
        // test of unreadable files counts on this when it lists seven blocks for 128 records.
        std::memset(raw, 0, DIR_ENTRY_SIZE);
        raw[STATUS_OFFSET] = user;
        std::memcpy(raw + NAME_OFFSET, name_ext.data(), NAME_SIZE + EXT_SIZE);
        // The extent number is split over two bytes: with 32 extents to a high step, extent 36 is
        // stored as 4 here and 1 in the high byte.
        raw[EXTENT_OFFSET] = static_cast<uint8_t>(extent % EXTENTS_PER_HIGH_STEP);
        raw[EXTENT_HIGH_OFFSET] = static_cast<uint8_t>(extent / EXTENTS_PER_HIGH_STEP);
        raw[LAST_RECORD_BYTES_OFFSET] = last_record_bytes;
        raw[RECORDS_OFFSET] = records;
        for (size_t slot = 0; slot < blocks.size(); ++slot) {
            set_entry_block(raw, static_cast<uint32_t>(slot), blocks[slot]);
        }
    }

    // A whole file as cpmtools lays it down: its bytes in blocks from `first_block` on, entries
    // in `indices` (standard extent numbering), byte 13 counting the last record's bytes.
    void add_file(const std::vector<uint32_t>& indices, uint8_t user, const std::string& name_ext,
                  const bytes& data, uint16_t first_block) {
        // A partly filled record counts as a whole one: 40000 bytes make 313 records, the last of
        // them half used.
        uint32_t records = static_cast<uint32_t>((data.size() + RECORD_SIZE - 1) / RECORD_SIZE);
        uint16_t block = first_block;
        for (size_t k = 0; k < indices.size(); ++k) {
            // What is left for entry k, at most 128 records. The inner min keeps the unsigned
            // subtraction from wrapping when the earlier entries already hold everything. 313
            // records over three entries give 128, 128 and 57; 128 records over two give 128 and
            // 0.
            uint32_t held = std::min<uint32_t>(records - std::min<uint32_t>(records, 128 * k), 128);
            std::vector<uint16_t> blocks;
            // One block for every 16 records begun, so 57 records take 4 blocks and an entry
            // without records takes none. `block` runs on from entry to entry, which keeps the
            // file's blocks consecutive.
            for (uint32_t b = 0; b * RECORDS_PER_BLOCK < held; ++b) {
                blocks.push_back(block++);
            }
            // Only the last entry carries the byte count. It is 0 when the size is a multiple of
            // 128, so 0 stands for a full last record, or for no record at all in an empty file.
            bool last = k + 1 == indices.size();
            set_entry(indices[k], user, name_ext, static_cast<uint32_t>(k),
                      static_cast<uint8_t>(held), blocks,
                      last ? static_cast<uint8_t>(data.size() % RECORD_SIZE) : 0);
        }
        // Catches a caller who passes too few indices: the blocks handed out would then fall short
        // of what the data needs. For 40000 bytes both sides are 20.
        EXPECT_EQ(block - first_block, (data.size() + BLOCK_SIZE - 1) / BLOCK_SIZE);
        // One copy is enough because the blocks are consecutive. An empty file copies nothing, so
        // its `first_block` may be 0.
        size_t at = block_offset(first_block);
        std::copy(data.begin(), data.end(), image_.begin() + static_cast<long>(at));
    }

    // The common case of consecutive entries, with as many as the size needs. The caller leaves
    // room after `index` and `first_block` for the whole file.
    void add_file(uint32_t index, uint8_t user, const std::string& name_ext, const bytes& data,
                  uint16_t first_block) {
        std::vector<uint32_t> indices;
        // One entry per 16384 bytes begun: 100000 bytes take 7 entries and exactly 16384 take 1.
        // The test for k == 0 gives an empty file its single entry.
        for (uint32_t k = 0; k == 0 || k * 16384 < data.size(); ++k) {
            indices.push_back(index + k);
        }
        add_file(indices, user, name_ext, data, first_block);
    }

    void fill_block(uint16_t block, uint8_t value) {
        std::memset(image_.data() + block_offset(block), value, BLOCK_SIZE);
    }

    bytes& image() { return image_; }

  private:
    bytes image_;
};

// Every name under `root`, folders marked with a trailing slash, links with " -> TARGET".
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string name = item.path().lexically_relative(root).string();
        // Links are tested first because is_directory() follows them, and a link to a folder would
        // be listed as a folder. The iterator does not descend into links by default, so files
        // behind one are not listed under it.
        if (item.is_symlink()) {
            name += " -> " + fs::read_symlink(item.path()).string();
        } else if (item.is_directory()) {
            name += "/";
        }
        names.insert(name);
    }
    return names;
}

// Shared ground of the tests: a folder with an empty out/ in it, the image saved beside that as
// disk.odi, and a copy of its bytes in image_. gtest builds a new fixture object for each test, so
// no test sees another's files.
class Dskget : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(dir_ / "out"); }

    // The image as disk.odi in the test's folder.
    void save(image_builder& builder) {
        // The bytes are kept as well as written, because expect_image_unchanged compares the file
        // with them after a run.
        image_ = builder.image();
        write_file(dir_ / "disk.odi", image_);
    }

    run_result dskget(const std::vector<std::string>& args, run_options options = {}) {
        // Running inside the test's folder lets the tests use short relative names, and makes the
        // paths in dskget's messages the same wherever that folder lies.
        if (options.directory.empty()) {
            options.directory = dir_.path();
        }
        return run_tool("dskget", args, options);
    }

    // Depends on image_ being current: a test that fills disk.odi without save() has to read it
    // back into image_ before the run.
    void expect_image_unchanged() { EXPECT_TRUE(read_file(dir_ / "disk.odi") == image_); }

    temp_dir dir_;
    bytes image_;
};

// Each row is a command line that ends before any copying: refused ones give 13 and the usage on
// standard error, while requests for help or the version give 0 and write to standard output.
TEST_F(Dskget, ArgumentsThatDoNotMakeARun) {
    struct argument_case {
        std::vector<std::string> args;
        int status;
        std::string output;
        std::string errors;  // empty: any complaint of getopt, then the usage
    };
    const std::string version = "dskget (odi-tools) 1.1.0\n";
    const std::vector<argument_case> cases = {
        {{}, 13, "", USAGE},
        {{"-v"}, 13, "", USAGE},
        {{"-c", "disk.odi"}, 13, "", USAGE},
        {{"-c", "disk.odi", "a.txt", "b.txt"}, 13, "", USAGE},
        {{"-c", "-f", "disk.odi", "a.txt"}, 13, "", USAGE},
        {{"-c", "-v", "disk.odi", "a.txt"}, 13, "", USAGE},
        {{"-c", "-C", "out", "disk.odi", "a.txt"}, 13, "", USAGE},
        {{"-x", "disk.odi"}, 13, "", ""},
        {{"disk.odi", "-C"}, 13, "", ""},
        {{"-h"}, 0, USAGE, ""},
        {{"--help", "disk.odi"}, 0, USAGE, ""},
        {{"--version"}, 0, version, ""},
    };
    // The image is a good one with a file in it, so that a refusal can only come from the
    // arguments.
    image_builder builder;
    builder.add_file(0, 0, "A       TXT", file_bytes(100, 1), 2);
    save(builder);
    for (const argument_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        run_result result = dskget(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
        // An empty `errors` in a row with status 0 means exactly that, nothing on standard error.
        // In a failing row it leaves getopt's wording open and asks only for some text before the
        // usage.
        if (c.status == 0 || !c.errors.empty()) {
            EXPECT_EQ(result.errors, c.errors);
        } else {
            EXPECT_TRUE(result.errors.size() > USAGE.size() && result.errors.ends_with(USAGE))
                << result.errors;
        }
        // Neither a refused command line nor a request for help may leave a file behind, in out/
        // or beside the image.
        EXPECT_EQ(tree(dir_.path()), (std::set<std::string>{"disk.odi", "out/"}));
    }
}

TEST_F(Dskget, ImagesThatCannotBeRead) {
    // One byte short of the directory's end, while bare.odi ends exactly there: the two sides of
    // the smallest size accepted.
    write_file(dir_ / "short.odi", bytes(DIRECTORY_END - 1, FREE_MARK));
    write_file(dir_ / "bare.odi", bytes(DIRECTORY_END, FREE_MARK));
    fs::create_directory(dir_ / "folder.odi");

    run_result missing = dskget({"none.odi"});
    EXPECT_EQ(missing.status, 13);
    EXPECT_EQ(missing.errors, "dskget: none.odi: No such file or directory\n");

    run_result cut = dskget({"short.odi"});
    EXPECT_EQ(cut.status, 13);
    EXPECT_EQ(cut.errors,
              "dskget: short.odi: not an image (24575 bytes, shorter than its directory's end)\n");

    // A system area and a directory alone are an image without files.
    run_result bare = dskget({"bare.odi"});
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(bare.errors, "");

    // Only the status is compared for a folder given as the image; the wording of the complaint is
    // left open.
    EXPECT_EQ(dskget({"folder.odi"}).status, 13);
    EXPECT_EQ(tree(dir_ / "out"), std::set<std::string>{});
}

// Files that share a name get a number appended in directory order, passing over names that
// another file owns. README.TXT of user 3 cannot become readme-2.txt, since README-2.TXT is on the
// image, and so becomes readme-3.txt.
TEST_F(Dskget, EveryFileComesOutWholeUnderItsHostName) {
    const bytes readme = file_bytes(1000, 1);        // byte 13 holds 0x68
    const bytes readme_3 = file_bytes(2048, 2);      // user 3
    const bytes real_2 = file_bytes(130, 3);         // README-2.TXT of its own
    const bytes readme_copy = file_bytes(40000, 4);  // three entries, interleaved below
    const bytes makefile(0);
    const bytes makefile_15 = file_bytes(16384, 5);  // ends with an entry without records
    // Past 512 KB, extent numbers above 31 in byte 14 as the standard numbering keeps them.
    const bytes large = file_bytes(600000, 6);
    image_builder builder;
    builder.add_file(0, 0, "README  TXT", readme, 2);
    builder.add_file(1, 3, "README  TXT", readme_3, 3);
    builder.add_file(2, 0, "README-2TXT", real_2, 4);
    // Same user and name as the first README.TXT, but its extents start at 0 again, so it is a
    // file of its own and comes out as readme-4.txt. Its entries 3, 5 and 7 have entries of other
    // files between them, so they must be gathered by name and extent.
    builder.add_file({3, 5, 7}, 0, "README  TXT", readme_copy, 5);
    builder.add_file(4, 0, "MAKEFILE   ", makefile, 0);
    // 16384 bytes fill the 128 records of entry 6, which leaves entry 8 with no records and no
    // blocks. The reader has to accept that entry as the end of the file.
    builder.add_file({6, 8}, 15, "MAKEFILE   ", makefile_15, 25);
    std::vector<uint32_t> large_indices;
    // 600000 bytes need 37 entries: 36 hold 589824 bytes and the last one 80 records. Extents 32
    // to 36 are the ones that use the high byte.
    for (uint32_t k = 0; k < 37; ++k) {
        large_indices.push_back(10 + k);
    }
    builder.add_file(large_indices, 0, "LARGE   BIN", large, 33);
    save(builder);

    run_result result = dskget({"-v", "-C", "out", "disk.odi"});

    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    // The names are listed in the order of each file's first directory entry, with the folder
    // given to -C in front.
    EXPECT_EQ(result.output,
              "out/readme.txt\nout/readme-3.txt\nout/readme-2.txt\nout/readme-4.txt\n"
              "out/makefile\nout/makefile-2\nout/large.bin\n");
    EXPECT_TRUE(read_file(dir_ / "out/readme.txt") == readme);
    EXPECT_TRUE(read_file(dir_ / "out/readme-3.txt") == readme_3);
    EXPECT_TRUE(read_file(dir_ / "out/readme-2.txt") == real_2);
    EXPECT_TRUE(read_file(dir_ / "out/readme-4.txt") == readme_copy);
    EXPECT_TRUE(read_file(dir_ / "out/makefile") == makefile);
    EXPECT_TRUE(read_file(dir_ / "out/makefile-2") == makefile_15);
    EXPECT_TRUE(read_file(dir_ / "out/large.bin") == large);
    EXPECT_EQ(tree(dir_ / "out").size(), 7u);
    expect_image_unchanged();

    // Without -C the current directory; a file asked for alone keeps the name it has above.
    run_result alone = dskget({"-v", "disk.odi", "3:readme.txt"});
    EXPECT_EQ(alone.status, 0) << alone.errors;
    EXPECT_EQ(alone.output, "readme-3.txt\n");
    EXPECT_TRUE(read_file(dir_ / "readme-3.txt") == readme_3);
}

// Names that could climb out of the folder, hide or upset a terminal must turn into plain names in
// out/. Rows that end up as the same host name are told apart by a number, in directory order.
TEST_F(Dskget, HostileNamesStayInsideTheDestination) {
    struct name_case {
        std::string name_ext;
        std::string host_name;
    };
    // The attribute bit is dropped before a character is judged: 0xAE becomes a dot and 0xAF a
    // slash. Slashes, backslashes, control characters and the characters Windows forbids become
    // underscores, and letters become small. A name made only of dots or blanks becomes a single
    // underscore. The row with an explicit length of 8 needs it to keep the zero byte in its name.
    const std::vector<name_case> cases = {
        {"/       TXT", "_.txt"},
        {"..      /  ", "..._"},
        {".          ", "_"},
        {"..         ", "_-2"},
        {"        .  ", "_-3"},  // blank name, a dot for an extension
        {"           ", "_-4"},
        {"\xAE\xAE         ", "_-5"},  // ".." with attribute bits
        {"\xAF"
         "ETC    \xAF\xAF\xAF",
         "_etc.___"},  // "/ETC.///" with attribute bits
        {std::string("\x01\x1B[2J\x7F\x00 ", 8) + "TXT", "__[2j__.txt"},
        {"\\..\\    EXE", "_.._.exe"},
        {"C:*?\"<>|BAT", "c_______.bat"},
    };
    image_builder builder;
    for (size_t i = 0; i < cases.size(); ++i) {
        builder.add_file(static_cast<uint32_t>(i), 0, cases[i].name_ext,
                         file_bytes(100, static_cast<uint8_t>(i)), static_cast<uint16_t>(2 + i));
    }
    save(builder);

    run_result result = dskget({"-C", "out", "disk.odi"});

    EXPECT_EQ(result.status, 0) << result.errors;
    // The listing covers the whole test folder, so a file that slipped out of out/ into its parent
    // would show up as an extra name.
    std::set<std::string> expected = {"disk.odi", "out/"};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].host_name);
        expected.insert("out/" + cases[i].host_name);
        EXPECT_TRUE(read_file(dir_ / ("out/" + cases[i].host_name)) ==
                    file_bytes(100, static_cast<uint8_t>(i)));
    }
    EXPECT_EQ(tree(dir_.path()), expected);
}

// Each row puts something in the way of out/readme.txt and runs dskget with or without -f. A link
// must be replaced or refused as a link, without touching what it points to.
TEST_F(Dskget, ExistingDestinations) {
    struct destination_case {
        const char* why;
        std::string setup;  // a shell command run in out/ before dskget
        bool force;
        int status;
        std::string errors;
        std::set<std::string> tree;  // of the test folder afterwards
        bool readme_copied;          // out/readme.txt holds the image's file afterwards
    };
    // The tree after a successful copy. readme.txt has no arrow behind it, so a row that began
    // with a link passes only if the link itself was replaced by a file.
    const std::set<std::string> copied = {"disk.odi", "out/", "out/readme.txt", "out/other.dat",
                                          "victim"};
    const std::string exists = "dskget: out/readme.txt: already exists (-f replaces it)\n";
    const std::vector<destination_case> cases = {
        {"a file",
         "echo old > readme.txt",
         false,
         13,
         exists,
         {"disk.odi", "out/", "out/readme.txt", "victim"},
         false},
        {"a file, -f", "echo old > readme.txt", true, 0, "", copied, true},
        {"a link to a file outside",
         "ln -s ../victim readme.txt",
         false,
         13,
         exists,
         {"disk.odi", "out/", "out/readme.txt -> ../victim", "victim"},
         false},
        {"a link to a file outside, -f", "ln -s ../victim readme.txt", true, 0, "", copied, true},
        {"a link to nowhere",
         "ln -s ../created readme.txt",
         false,
         13,
         exists,
         {"disk.odi", "out/", "out/readme.txt -> ../created", "victim"},
         false},
        {"a link to nowhere, -f", "ln -s ../created readme.txt", true, 0, "", copied, true},
        {"a folder, -f",
         "mkdir readme.txt",
         true,
         13,
         "dskget: out/readme.txt: is a directory\n",
         {"disk.odi", "out/", "out/readme.txt/", "victim"},
         false},
        {"a link to a folder, -f", "ln -s .. readme.txt", true, 0, "", copied, true},
        {"the image itself, -f",
         "ln ../disk.odi readme.txt",
         true,
         13,
         "dskget: out/readme.txt: is the image itself\n",
         {"disk.odi", "out/", "out/readme.txt", "victim"},
         false},
        {"a FIFO, -f", "mkfifo readme.txt", true, 0, "", copied, true},
    };
    const bytes readme = file_bytes(3000, 7);
    const bytes other = file_bytes(10, 8);
    image_builder builder;
    // OTHER.DAT comes first in the directory, yet it is missing from the trees of the refused
    // rows. That shows the obstacle at readme.txt is found before the first file is written.
    builder.add_file(0, 0, "OTHER   DAT", other, 2);
    builder.add_file(1, 0, "README  TXT", readme, 3);
    save(builder);
    for (const destination_case& c : cases) {
        SCOPED_TRACE(c.why);
        // rfind with position 0 tests how the command begins. The row with a hard link starts with
        // "ln .." and is not caught by this, so it runs for the Windows programs too.
        if ((c.setup.rfind("ln -s", 0) == 0 &&
             linux_only_row(c.why, "wine looks through a Linux symbolic link")) ||
            (c.setup.rfind("mkfifo", 0) == 0 && linux_only_row(c.why, "Windows has no FIFO"))) {
            continue;
        }
        // Every row starts from an empty out/ and a fresh victim, so nothing a former row left
        // behind can decide the result.
        fs::remove_all(dir_ / "out");
        fs::create_directory(dir_ / "out");
        write_file(dir_ / "victim", text_bytes("victim\n"));
        ASSERT_EQ(run_program("/bin/sh", {"-c", c.setup}, {.directory = dir_ / "out"}).status, 0);
        // Read only if it is a regular file: a folder has no bytes to compare, and opening a FIFO
        // for reading would wait for a writer.
        bytes before = fs::is_regular_file(dir_ / "out/readme.txt")
                           ? read_file(dir_ / "out/readme.txt")
                           : bytes{};

        run_result result = dskget(c.force ? std::vector<std::string>{"-f", "-C", "out", "disk.odi"}
                                           : std::vector<std::string>{"-C", "out", "disk.odi"});

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(tree(dir_.path()), c.tree);
        EXPECT_TRUE(read_file(dir_ / "victim") == text_bytes("victim\n"));
        if (c.readme_copied) {
            // With -f a link gives way to a real file; content alone would not prove this, since
            // reading goes through a link.
            EXPECT_FALSE(fs::is_symlink(dir_ / "out/readme.txt"));
            EXPECT_TRUE(read_file(dir_ / "out/readme.txt") == readme);
            EXPECT_TRUE(read_file(dir_ / "out/other.dat") == other);
        } else if (fs::is_regular_file(fs::symlink_status(dir_ / "out/readme.txt"))) {
            EXPECT_TRUE(read_file(dir_ / "out/readme.txt") == before);
        }
        // The target of the dangling link: it would appear if dskget had opened the link for
        // writing instead of refusing or replacing it.
        EXPECT_FALSE(file_exists(dir_ / "created"));
        // Matters most for the hard link row, where writing to out/readme.txt in place would
        // overwrite the image being read.
        expect_image_unchanged();
    }
}

// Patterns ignore case, and one without a user number matches in all users: a.txt picks the files
// of user 0 and user 3.
TEST_F(Dskget, PatternsChooseTheFilesAndAllMustMatch) {
    struct pattern_case {
        std::vector<std::string> patterns;
        int status;
        std::string errors;
        std::set<std::string> files;  // in out/
    };
    // A file chosen by several patterns is still copied once. `3:*` yields a-2.txt although user
    // 0's A.TXT is not copied, because host names are settled over the whole image and not over
    // the chosen files. `*.*` also takes NOEXT, which has no extension.
    const std::vector<pattern_case> cases = {
        {{"*.TXT"}, 0, "", {"a.txt", "b.txt", "a-2.txt"}},
        {{"3:*"}, 0, "", {"a-2.txt"}},
        {{"a.txt"}, 0, "", {"a.txt", "a-2.txt"}},
        {{"0:A.TXT", "*.txt", "?.TXT"}, 0, "", {"a.txt", "b.txt", "a-2.txt"}},
        {{"*.*"}, 0, "", {"a.txt", "b.txt", "a-2.txt", "noext"}},
        {{"noext.*"}, 0, "", {"noext"}},
        // One pattern that matches nothing stops the run before anything is written.
        {{"a.txt", "missing.com"}, 13, "dskget: missing.com: no such file\n", {}},
        {{"4:*", "*.txt", "x*"}, 13, "dskget: 4:*: no such file\ndskget: x*: no such file\n", {}},
    };
    image_builder builder;
    builder.add_file(0, 0, "A       TXT", file_bytes(10, 1), 2);
    builder.add_file(1, 0, "B       TXT", file_bytes(10, 2), 3);
    builder.add_file(2, 3, "A       TXT", file_bytes(10, 3), 4);
    builder.add_file(3, 0, "NOEXT      ", file_bytes(10, 4), 5);
    save(builder);
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.patterns));
        fs::remove_all(dir_ / "out");
        fs::create_directory(dir_ / "out");
        std::vector<std::string> args = {"-C", "out", "disk.odi"};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());

        run_result result = dskget(args);

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.errors, c.errors);
        // In the failing rows out/ must stay empty even though another pattern of the same run
        // does match files.
        EXPECT_EQ(tree(dir_ / "out"), c.files);
    }
}

TEST_F(Dskget, OneFileToStandardOutput) {
    // Holds what text mode must tell apart: CR LF pairs, a CR on its own, an LF on its own, and
    // two end marks with bytes after them. Without -t all of it comes out, junk included.
    const bytes text = text_bytes("first line\r\nsecond\rline\r\nlast\n\x1A\x1A junk");
    image_builder builder;
    builder.add_file(0, 0, "A       TXT", file_bytes(1000, 1), 2);
    builder.add_file(1, 2, "A       TXT", file_bytes(5000, 2), 3);
    builder.add_file(2, 0, "NOTE    TXT", text, 6);
    save(builder);

    struct output_case {
        std::vector<std::string> args;
        int status;
        bytes output;
        std::string errors;
    };
    // 2:a.txt names one file by its user, while a.txt alone matches two and is refused with
    // nothing written. With -t only the CR LF pairs change to the host's line end; the lone CR and
    // lone LF pass as they are, and output stops before the first mark.
    const std::vector<output_case> cases = {
        {{"-c", "disk.odi", "2:a.txt"}, 0, file_bytes(5000, 2), ""},
        {{"-c", "disk.odi", "NOTE.TXT"}, 0, text, ""},
        {{"-c", "-t", "disk.odi", "note.txt"},
         0,
         text_bytes("first line" + programs_line_end() + "second\rline" + programs_line_end() +
                    "last\n"),
         ""},
        {{"-c", "disk.odi", "a.txt"}, 13, {}, "dskget: a.txt: matches 2 files; -c copies one\n"},
        {{"-c", "disk.odi", "b.txt"}, 13, {}, "dskget: b.txt: no such file\n"},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        run_result result = dskget(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(text_bytes(result.output) == c.output);
        EXPECT_EQ(result.errors, c.errors);
    }
    // With -c the bytes go to standard output only, so no file may appear in the folder.
    EXPECT_EQ(tree(dir_.path()), (std::set<std::string>{"disk.odi", "out/"}));
}

TEST_F(Dskget, TextModeEndsAtTheMarkAndTakesHostLineEnds) {
    image_builder builder;
    // Records of CP/M text: the mark, then what the last record held before.
    builder.add_file(0, 0, "DOS     TXT", text_bytes("one\r\ntwo\r\n\x1Aold bytes"), 2);
    builder.add_file(1, 0, "UNIX    TXT", text_bytes("one\ntwo\n"), 3);
    // The mark is the first byte, so in text mode the file ends before it begins and comes out
    // empty.
    builder.add_file(2, 0, "BINARY  DAT", text_bytes(std::string("\x1A\r\n", 3)), 4);
    save(builder);

    run_result result = dskget({"-t", "-C", "out", "disk.odi"});

    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(read_file(dir_ / "out/dos.txt") ==
                text_bytes("one" + programs_line_end() + "two" + programs_line_end()));
    // A lone LF is no CP/M line end and stays as it is, even for programs whose own line end is CR
    // LF.
    EXPECT_TRUE(read_file(dir_ / "out/unix.txt") == text_bytes("one\ntwo\n"));
    EXPECT_TRUE(read_file(dir_ / "out/binary.dat").empty());
}

TEST_F(Dskget, DestinationFolders) {
    image_builder builder;
    builder.add_file(0, 0, "A       TXT", file_bytes(10, 1), 2);
    save(builder);
    write_file(dir_ / "plain", {});
    fs::create_directory(dir_ / "real");
    // The target is relative to the folder that holds the link, so it leads to dir_/real.
    fs::create_directory_symlink("real", dir_ / "link");

    run_result missing = dskget({"-C", "nowhere", "disk.odi"});
    EXPECT_EQ(missing.status, 13);
    EXPECT_EQ(missing.errors, "dskget: nowhere: no such directory\n");

    run_result file = dskget({"-C", "plain", "disk.odi"});
    EXPECT_EQ(file.status, 13);
    EXPECT_EQ(file.errors, "dskget: plain: not a directory\n");

    // A link to a folder as the destination is the user's own choice: it is followed.
    run_result linked = dskget({"-v", "-C", "link/", "disk.odi"});
    EXPECT_EQ(linked.status, 0) << linked.errors;
    // `link/` is given with its slash, and the path printed still has only one.
    EXPECT_EQ(linked.output, "link/a.txt\n");
    EXPECT_TRUE(read_file(dir_ / "real/a.txt") == file_bytes(10, 1));

    // Mode 0500 lets the folder be opened and searched but takes no new file, so the failure comes
    // at the file and the message names out/a.txt.
    chmod((dir_ / "out").c_str(), 0500);
    if (access((dir_ / "out").c_str(), W_OK) != 0) {  // root writes anywhere
        run_result locked = dskget({"-C", "out", "disk.odi"});
        EXPECT_EQ(locked.status, 13);
        EXPECT_EQ(locked.errors, "dskget: out/a.txt: Permission denied\n");
    }
    // Write access is given back before the test's folder is cleaned up.
    chmod((dir_ / "out").c_str(), 0700);
    // Holds on both paths: either the locked folder took nothing, or the run into it was left out.
    EXPECT_EQ(tree(dir_ / "out"), std::set<std::string>{});
}

// A file with a bad block is reported and passed over while the others are still copied, and the
// run ends with 13. The numbers lie on both edges of the data area: 0 and 1 below it, 390 just
// past 389.
TEST_F(Dskget, FilesTheImageCannotGiveBackArePassedOver) {
    image_builder builder;
    builder.add_file(0, 0, "GOOD    TXT", file_bytes(100, 1), 2);
    builder.set_entry(1, 0, "ZERO    BIN", 0, 16, {0});
    builder.set_entry(2, 1, "DIR     BIN", 0, 16, {1});
    builder.set_entry(3, 0, "FAR     BIN", 0, 32, {3, 390});
    // 128 records need eight blocks and only seven are listed, so the eighth slot reads as 0 and
    // that is the block named in the message. The name begins with an escape character, which the
    // message must show as a question mark.
    builder.set_entry(4, 0, "\x1B[31mX  BIN", 0, 128, {4, 5, 6, 7, 8, 9, 10});  // one short
    // 16 records fill one block, so only block 11 belongs to the file; the 0 and 999 behind it
    // must not be judged.
    builder.set_entry(5, 0, "SPARE   BIN", 0, 16, {11, 0, 999});  // past the records: unread
    builder.fill_block(11, 0x55);
    save(builder);

    run_result result = dskget({"-C", "out", "disk.odi"});

    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.errors,
              "dskget: ZERO.BIN: block 0 is not a data block (2 to 389)\n"
              "dskget: 1:DIR.BIN: block 1 is not a data block (2 to 389)\n"
              "dskget: FAR.BIN: block 390 is not a data block (2 to 389)\n"
              "dskget: ?[31mX.BIN: block 0 is not a data block (2 to 389)\n");
    EXPECT_EQ(tree(dir_ / "out"), (std::set<std::string>{"good.txt", "spare.bin"}));
    // Its last-record byte count is 0, so the file is the full 2048 bytes of its block.
    EXPECT_TRUE(read_file(dir_ / "out/spare.bin") == bytes(BLOCK_SIZE, 0x55));

    // An image cut short, as mkfs.cpm makes them: blocks past its end hold nothing.
    bytes cut(image_.begin(), image_.begin() + block_offset(3) + 100);
    write_file(dir_ / "cut.odi", cut);
    // good.txt is there from the first run, hence -f. Its block 2 lies before the cut, while only
    // 100 bytes of block 3 remain. FAR.BIN is now refused for block 3 and not for 390, as its
    // blocks are judged in their order.
    run_result short_image = dskget({"-C", "out", "-f", "cut.odi", "good.txt", "far.bin"});
    EXPECT_EQ(short_image.status, 13);
    EXPECT_EQ(short_image.errors, "dskget: FAR.BIN: block 3 lies past the end of the image\n");
    EXPECT_TRUE(read_file(dir_ / "out/good.txt") == file_bytes(100, 1));
}

// A write that fails takes its file away again: no half file, no temporary, and an old file that
// -f would have replaced stays as it was.
TEST_F(Dskget, FailedWritesLeaveNoHalfFile) {
    // Without strace the whole test is skipped, including the row that needs only a size limit.
    if (run_program("/bin/sh", {"-c", "command -v strace"}).status != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    image_builder builder;
    builder.add_file(0, 0, "BIG     DAT", file_bytes(100000, 1), 2);
    builder.add_file(7, 0, "SMALL   DAT", file_bytes(100, 2), 60);
    save(builder);

    struct failure_case {
        const char* why;
        std::vector<std::string> command;  // dskget's arguments follow
        // Largest file the program may write, in bytes; empty means no limit is set.
        std::optional<rlim_t> file_size_limit;
        std::string errors;
    };
    // One system call of dskget fails; under a tracer the leak check cannot run.
    auto injecting = [](const std::string& injection) {
        // The trace goes to /dev/null because standard error is compared with the program's own
        // messages. DSKGET comes last, so whatever is appended to the command becomes dskget's
        // arguments.
        return std::vector<std::string>{"strace",    "-f",      "-o",
                                        "/dev/null", "-E",      "ASAN_OPTIONS=detect_leaks=0",
                                        "-e",        injection, DSKGET};
    };
    // when=1 fails just the first matching call, so BIG.DAT is hit and SMALL.DAT goes through. The
    // limit of 10000 does the same by size, as the files have 100000 and 100 bytes. The rename
    // fails after all data is written, which tests the cleanup at the last step.
    const std::vector<failure_case> cases = {
        {"a full disk",
         injecting("inject=write,copy_file_range:error=ENOSPC:when=1"),
         {},
         "dskget: out/big.dat: No space left on device\n"},
        {"a size limit",
         {DSKGET},
         10000,
         "dskget: out/big.dat: " + file_size_limit_reason() + "\n"},
        {"the rename",
         injecting("inject=rename,renameat,renameat2:error=EIO:when=1"),
         {},
         "dskget: out/big.dat: Input/output error\n"},
    };
    for (const failure_case& c : cases) {
        // The size limit row does not use strace and runs for the Windows programs as well.
        if (c.command[0] == "strace" &&
            linux_only_row(c.why, "strace would fail wine's own calls, not the program's")) {
            continue;
        }
        for (bool force : {false, true}) {
            SCOPED_TRACE(std::string(c.why) + (force ? ", -f" : ""));
            fs::remove_all(dir_ / "out");
            fs::create_directory(dir_ / "out");
            if (force) {
                write_file(dir_ / "out/big.dat", text_bytes("old\n"));
            }
            // command[0] is the program to start; the rest, empty for a plain DSKGET, goes in
            // front of dskget's own arguments.
            std::vector<std::string> args(c.command.begin() + 1, c.command.end());
            for (const char* arg : {"-C", "out", "disk.odi"}) {
                args.push_back(arg);
            }
            if (force) {
                // Three places before the end is just ahead of -C, behind DSKGET, so the option
                // reaches dskget and not strace.
                args.insert(args.end() - 3, "-f");
            }

            run_result result =
                run_program(c.command[0], args,
                            {.directory = dir_.path(), .file_size_limit = c.file_size_limit});

            EXPECT_EQ(result.status, 13);
            EXPECT_EQ(result.errors, c.errors);
            // The other file is written all the same.
            std::set<std::string> expected = {"small.dat"};
            // Without -f no big.dat may exist at all; with it the old one must still be there with
            // its old content. A leftover temporary would show in the tree in either case.
            if (force) {
                expected.insert("big.dat");
                EXPECT_TRUE(read_file(dir_ / "out/big.dat") == text_bytes("old\n"));
            }
            EXPECT_EQ(tree(dir_ / "out"), expected);
            EXPECT_TRUE(read_file(dir_ / "out/small.dat") == file_bytes(100, 2));
        }
    }
}

// The destination is opened once: a folder renamed and replaced by a link while the run writes
// keeps every file, and the link's target gets none.
TEST_F(Dskget, AFolderSwappedDuringTheRunKeepsItsFiles) {
    // Needs strace to hold the run back long enough for the swap to happen in the middle of it.
    if (run_program("/bin/sh", {"-c", "command -v strace"}).status != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    if (testing_windows_programs()) {
        GTEST_SKIP() << "strace would delay wine's own calls, not the program's";
    }
    image_builder builder;
    builder.add_file(0, 0, "BIG     DAT", file_bytes(100000, 1), 2);
    builder.add_file(7, 0, "SMALL   DAT", file_bytes(100, 2), 60);
    save(builder);
    fs::create_directory(dir_ / "elsewhere");
    // The first copy into a file waits half a second; the swap comes once the first temporary
    // exists.
    std::string script =
        "strace -f -o /dev/null -E ASAN_OPTIONS=detect_leaks=0"
        " -e inject=write,copy_file_range:delay_enter=500000:when=1 \"$0\" -C out disk.odi & "
        "run=$!; "
        "tries=0; while ! ls -A out | grep -q dskget && [ $tries -lt 2000 ]; do "
        "sleep 0.005; tries=$((tries + 1)); done; "
        "mv out out.old && ln -s elsewhere out; wait $run";

    // DSKGET follows the script and becomes its $0. The loop gives up after 2000 tries of 5 ms,
    // about ten seconds, so a run that never makes a temporary cannot hang the test. The script
    // ends with wait, which makes its status that of dskget.
    run_result result = run_program("/bin/sh", {"-c", script, DSKGET}, {.directory = dir_.path()});

    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    // Both files are in the renamed folder, SMALL.DAT too, although it is written after the swap.
    // Opening `out` again by name for each file would have put it in elsewhere/.
    EXPECT_EQ(tree(dir_ / "out.old"), (std::set<std::string>{"big.dat", "small.dat"}));
    EXPECT_TRUE(read_file(dir_ / "out.old/big.dat") == file_bytes(100000, 1));
    EXPECT_TRUE(read_file(dir_ / "out.old/small.dat") == file_bytes(100, 2));
    EXPECT_EQ(tree(dir_ / "elsewhere"), std::set<std::string>{});
}

TEST_F(Dskget, FailedWritesToStandardOutput) {
    image_builder builder;
    // 300000 bytes are more than a Linux pipe holds by default, so dskget is still writing when
    // the reader has gone.
    builder.add_file(0, 0, "BIG     DAT", file_bytes(300000, 1), 2);
    save(builder);

    // A reader that leaves before the end: the pipe closes, and the run fails without a signal.
    run_result closed = run_program(
        "/bin/bash", {"-c", "\"$0\" -c disk.odi big.dat | true; exit ${PIPESTATUS[0]}", DSKGET},
        {.directory = dir_.path()});
    // PIPESTATUS[0] is dskget's own status, as the pipeline would report that of `true`. Death by
    // SIGPIPE would show as 141, so 13 means the program handled the failed write itself.
    EXPECT_EQ(closed.status, 13);
    EXPECT_EQ(closed.errors, "dskget: standard output: Broken pipe\n");

    // Writes to /dev/full fail with "No space left on device", which stands in for a full disk
    // without filling one.
    run_result full =
        run_program("/bin/sh", {"-c", "\"$0\" -c disk.odi big.dat > /dev/full", DSKGET},
                    {.directory = dir_.path()});
    EXPECT_EQ(full.status, 13);
    EXPECT_EQ(full.errors, "dskget: standard output: No space left on device\n");

    run_result verbose =
        run_program("/bin/sh", {"-c", "\"$0\" -v -C out disk.odi > /dev/full", DSKGET},
                    {.directory = dir_.path()});
    EXPECT_EQ(verbose.status, 13);
    EXPECT_EQ(verbose.errors, "dskget: standard output: No space left on device\n");
    // Only the list of names was lost: the copy itself is complete and stays, though the run
    // reports failure.
    EXPECT_TRUE(read_file(dir_ / "out/big.dat") == file_bytes(300000, 1));

    // A closed standard output loses what was asked for as surely as a full one.
    for (const char* args : {"-c disk.odi big.dat", "-f -v -C out disk.odi"}) {
        // The second command needs -f because the run before this loop left big.dat in out/.
        SCOPED_TRACE(args);
        run_result closed =
            run_program("/bin/sh", {"-c", "\"$0\" " + std::string(args) + " >&-", DSKGET},
                        {.directory = dir_.path()});
        EXPECT_EQ(closed.status, 13);
        EXPECT_EQ(closed.errors, "dskget: standard output: Bad file descriptor\n");
    }
    // With descriptor 1 closed, the next file opened may be given that number, and the names
    // printed by -v could land in it. The content shows that none did.
    EXPECT_TRUE(read_file(dir_ / "out/big.dat") == file_bytes(300000, 1));
}

// Runs at once into one folder: each file whole, whichever run wrote it, and no temporary left.
TEST_F(Dskget, RunsAtOnceIntoOneFolder) {
    image_builder builder;
    // 200000 bytes take entries 0 to 12 and blocks 2 to 99, well clear of SMALL.DAT at entry 20
    // and block 200.
    builder.add_file(0, 0, "BIG     DAT", file_bytes(200000, 1), 2);
    builder.add_file(20, 0, "SMALL   DAT", file_bytes(100, 2), 200);
    save(builder);
    // Eight runs with -f and eight without start together, and the script prints how many failed.
    // Complaints are dropped only for the runs without -f.
    std::string script =
        "for i in 1 2 3 4 5 6 7 8; do \"$0\" -f -C out disk.odi & done; "
        "for i in 1 2 3 4 5 6 7 8; do \"$0\" -C out disk.odi 2>/dev/null & done; "
        "failed=0; for job in $(jobs -p); do wait $job || failed=$((failed+1)); done; "
        "echo $failed";
    run_result result =
        run_program("/bin/bash", {"-c", script, DSKGET}, {.directory = dir_.path()});
    // Standard error carries just the runs with -f, so if it is empty none of them complained.
    EXPECT_EQ(result.errors, "");
    // A run without -f may find a file already there and fail, which depends on timing, so up to
    // eight failures are accepted and no exact number is asked for.
    EXPECT_LE(std::stoi(result.output), 8);
    EXPECT_EQ(tree(dir_ / "out"), (std::set<std::string>{"big.dat", "small.dat"}));
    EXPECT_TRUE(read_file(dir_ / "out/big.dat") == file_bytes(200000, 1));
    EXPECT_TRUE(read_file(dir_ / "out/small.dat") == file_bytes(100, 2));
}

TEST_F(Dskget, LargeFilePutByDskputComesBackWhole) {
    // The image is made without save(), so image_ stays empty and expect_image_unchanged would not
    // work in this test.
    format_image(dir_, dir_ / "disk.odi");
    const bytes data = file_bytes(600000, 9);
    write_file(dir_ / "large.bin", data);
    ASSERT_EQ(run_dskput({"large.bin", "disk.odi"}, {.directory = dir_.path()}).status, 0);

    run_result result = dskget({"-C", "out", "disk.odi"});

    EXPECT_EQ(result.status, 0) << result.errors;
    // The file comes back padded to whole records: 600000 bytes become 4688 records, 600064 bytes,
    // the last 64 of them 0x1A.
    EXPECT_TRUE(read_file(dir_ / "out/large.bin") == as_records(data));
    run_result output = dskget({"-c", "disk.odi", "large.bin"});
    EXPECT_TRUE(text_bytes(output.output) == as_records(data));
}

// The same files through an independent CP/M reader: Debian's cpmtools.
class DskgetCpmtools : public Dskget {
  protected:
    // A skip in SetUp returns at once and keeps the test body from running, so the base folder is
    // set up only when cpmcp is there.
    void SetUp() override {
        if (run_program("/bin/sh", {"-c", "command -v cpmcp"}).status != 0) {
            GTEST_SKIP() << "cpmtools is not installed";
        }
        Dskget::SetUp();
        // cpmtools looks for its disk definitions in the current directory, which is why cpmcp()
        // runs in this folder.
        fs::copy_file(DISKDEFS_PATH, dir_ / "diskdefs");
    }

    // Takes the arguments by value to put the format in front; `orion` must be defined in the
    // copied diskdefs.
    run_result cpmcp(std::vector<std::string> args) {
        args.insert(args.begin(), {"-f", "orion"});
        return run_program("cpmcp", args, {.directory = dir_.path()});
    }
};

TEST_F(DskgetCpmtools, FilesCpmcpPutComeBackExactly) {
    format_image(dir_, dir_ / "disk.odi");
    struct put_file {
        const char* cpm_name;  // as cpmcp is given it
        size_t size;
        const char* host_name;  // as dskget writes it
    };
    // Odd sizes: cpmcp keeps the last record's count in byte 13. Past 512 KB it numbers extents
    // above 31 in byte 14.
    const std::vector<put_file> files = {
        {"0:one.bin", 1, "one.bin"},        {"0:odd.txt", 1000, "odd.txt"},
        {"3:odd.txt", 127, "odd-2.txt"},    {"15:rec.com", 128, "rec.com"},
        {"0:block.dat", 2048, "block.dat"}, {"3:past.ext", 16385, "past.ext"},
        {"0:noext", 100001, "noext"},       {"7:large.img", 600000, "large.img"},
    };
    // `source` is overwritten for each file, and the index serves as the seed, so two files
    // exchanged on the way back would not compare equal.
    for (size_t i = 0; i < files.size(); ++i) {
        write_file(dir_ / "source", file_bytes(files[i].size, static_cast<uint8_t>(i)));
        ASSERT_EQ(cpmcp({"disk.odi", "source", files[i].cpm_name}).status, 0) << files[i].cpm_name;
    }
    // cpmcp has changed the image since it was formatted, so the bytes to compare with are read
    // only now, after the last put.
    image_ = read_file(dir_ / "disk.odi");

    run_result result = dskget({"-C", "out", "disk.odi"});

    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(tree(dir_ / "out").size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].cpm_name);
        EXPECT_TRUE(read_file(dir_ / ("out/" + std::string(files[i].host_name))) ==
                    file_bytes(files[i].size, static_cast<uint8_t>(i)));
    }
    expect_image_unchanged();
}

TEST_F(DskgetCpmtools, FilesDskputPutReadTheSameThroughBoth) {
    format_image(dir_, dir_ / "disk.odi");
    // Sizes on both sides of a record (127, 128) and of an entry (16384, 16385), along with an
    // empty file and one of many entries.
    const std::vector<size_t> sizes = {0, 1, 127, 128, 1000, 16384, 16385, 300000};
    for (size_t size : sizes) {
        std::string name = "f" + std::to_string(size) + ".bin";
        write_file(dir_ / name, file_bytes(size, static_cast<uint8_t>(size)));
        ASSERT_EQ(run_dskput({name, "disk.odi"}, {.directory = dir_.path()}).status, 0);
    }
    const std::string text = "one line\r\nanother line\r\n\r\nthe last\r\n";
    write_file(dir_ / "note.txt", text_bytes(text));
    ASSERT_EQ(run_dskput({"note.txt", "disk.odi"}, {.directory = dir_.path()}).status, 0);

    ASSERT_EQ(dskget({"-C", "out", "disk.odi"}).status, 0);
    for (size_t size : sizes) {
        std::string name = "f" + std::to_string(size) + ".bin";
        SCOPED_TRACE(name);
        // Copies from the image to the host this time; the prefix keeps cpmcp's copy apart from
        // the source file of the same name.
        ASSERT_EQ(cpmcp({"disk.odi", "0:" + name, "cpm-" + name}).status, 0);
        bytes from_dskget = read_file(dir_ / ("out/" + name));
        // Agreement of the two readers alone would not show that both are right, so the result is
        // also compared with the source padded to records: the file of 1 byte comes back as 128.
        EXPECT_TRUE(from_dskget == read_file(dir_ / ("cpm-" + name)));
        EXPECT_TRUE(from_dskget == as_records(file_bytes(size, static_cast<uint8_t>(size))));
    }
    // Text mode: both end at the mark and turn CR LF into LF.
    ASSERT_EQ(cpmcp({"-t", "disk.odi", "0:note.txt", "cpm-note.txt"}).status, 0);
    // The text is shorter than its records, so dskput's padding supplies the mark at which text
    // mode has to stop.
    run_result note = dskget({"-c", "-t", "disk.odi", "note.txt"});
    if (testing_windows_programs()) {
        // CR LF is the Windows programs' own line end; cpmcp here makes Linux text.
        EXPECT_EQ(note.output, text);
    } else {
        EXPECT_EQ(note.output, "one line\nanother line\n\nthe last\n");
        EXPECT_TRUE(text_bytes(note.output) == read_file(dir_ / "cpm-note.txt"));
    }
}

}  // namespace
