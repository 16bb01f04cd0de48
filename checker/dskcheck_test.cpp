// dskcheck as a user runs it: damaged images built here, each fault named on its own line, the
// image never changed; checked against cpmtools' fsck.cpm where it is installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "directory_fixture.h"
#include "image_compare.h"
#include "image_format/image_format.h"
#include "program_runner.h"

using namespace odi;

namespace {

// One directory entry, written by set_entry; the defaults make a one-block file A.TXT of user 0.
struct raw_entry {
    uint32_t index;
    // Eight characters of name and three of extension, padded with spaces and without a dot. One
    // case below puts a NUL inside, so the length cannot be found by looking for a terminator.
    const char* name_ext = "A       TXT";
    uint8_t status = 0;
    uint8_t extent = 0;
    // Counts in steps of 32 extents: 0x80 with extent 0 is extent 128 * 32 = 4096, as one case
    // below expects.
    uint8_t high = 0;  // byte 14
    // Sixteen records of 128 bytes are 2,048 bytes, exactly the one block listed; 32 records would
    // need two.
    uint8_t records = 16;
    // Block 2 is the lowest that a file may list. Two entries left at this default clash over it,
    // so a case with several entries gives the others different blocks unless the clash is what it
    // tests.
    std::vector<uint16_t> blocks = {2};
    uint8_t last_bytes = 0;  // byte 13
};

// Formatted once and kept for all tests; it is handed out as const, so a test that needs damage
// works on a copy.
const bytes& fresh_image() {
    static const bytes image = formatted_image(system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
    return image;
}

bytes damaged_image(const std::vector<raw_entry>& entries, size_t length = IMAGE_SIZE) {
    bytes image = fresh_image();
    // A smaller length cuts the end of the disk off, a larger one adds bytes of FREE_MARK. This
    // comes before the entries are written, so the length must still take in the directory slots
    // they use.
    image.resize(length, FREE_MARK);
    for (const raw_entry& e : entries) {
        set_entry(image, {e.index, e.status, e.name_ext, e.extent, e.high, e.last_bytes, e.records,
                          e.blocks});
    }
    return image;
}

// A full extent of A.TXT for user 0: 128 records in eight blocks in a row. full_entry(1, 1, 10)
// lists blocks 10 to 17, so the next entry can start at 18 without a clash.
raw_entry full_entry(uint32_t index, uint8_t extent, uint16_t first) {
    // The empty list replaces the default block 2; without it the loop would append to that block
    // and the entry would have nine.
    raw_entry entry{.index = index, .extent = extent, .records = 128, .blocks = {}};
    for (uint16_t b = 0; b < BLOCKS_PER_ENTRY; ++b) {
        entry.blocks.push_back(static_cast<uint16_t>(first + b));
    }
    return entry;
}

bool have_fsck() {
    // The shell's `command -v` succeeds only when it finds the program, so nothing is run on an
    // image here.
    return run_program("/bin/sh", {"-c", "command -v fsck.cpm"}).status == 0;
}

// Gives each test a directory of its own and runs the programs inside it, so that images go by
// bare names and the expected messages hold no path. The copy of diskdefs is there for cpmtools,
// which looks for its disk definitions in the working directory.
class Dskcheck : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::copy_file(DISKDEFS_PATH, dir_ / "diskdefs"); }

    run_result check(const std::string& image) {
        return run_tool("dskcheck", {image}, {.directory = dir_.path()});
    }

    // fsck.cpm's status, or -1 when cpmtools is not installed.
    int fsck_status(const std::string& image) {
        if (!have_fsck()) {
            return -1;
        }
        // With -n fsck.cpm repairs nothing, so dskcheck afterwards sees the image as the test
        // wrote it.
        return run_program("fsck.cpm", {"-f", "orion", "-n", image}, {.directory = dir_.path()})
            .status;
    }

    temp_dir dir_;
};

// What fsck.cpm says of an image: the table records it, and a run with cpmtools checks it, so
// that the rows it rejects are known to be rejected here too.
enum class fsck_says { REJECTS, ACCEPTS };
constexpr fsck_says REJECTS = fsck_says::REJECTS;
constexpr fsck_says ACCEPTS = fsck_says::ACCEPTS;

// Images that a user must not write to a disk; every line the check prints, exactly.
TEST_F(Dskcheck, NamesEveryFaultOfADamagedImage) {
    struct damage_case {
        const char* why;
        bytes image;
        fsck_says fsck;
        std::string lines;  // before the summary
        // One for each line in `lines`; the summary takes both its number and its singular or
        // plural from it.
        int problems;
    };
    // The output is compared whole, so a case must not bring in a second fault by accident. The
    // entry with 129 records lists eight blocks, or it would also be short of blocks. The entry
    // with block 2 twice has 32 records, which need two blocks; with 16, the second block would
    // also lie past its records, as the last case shows with block 3.
    const std::vector<damage_case> cases = {
        // CP/M 3 keeps a disk label at status 0x20; this system has none.
        {"a status that is no user number", damaged_image({{.index = 0, .status = 0x20}}), REJECTS,
         "entry 0 (A.TXT): status 0x20 is neither 0xE5 (free) nor a user number 0 to 15\n", 1},
        {"user 16", damaged_image({{.index = 3, .status = 16}}), REJECTS,
         "entry 3 (A.TXT): status 0x10 is neither 0xE5 (free) nor a user number 0 to 15\n", 1},
        // The byte reaches the terminal escaped.
        {"a control character in the name",
         damaged_image({{.index = 0, .name_ext = "A\x1B      TXT"}}), REJECTS,
         "entry 0 (A\\x1B.TXT): control character 0x1B in the name\n", 1},
        {"a NUL in the name", damaged_image({{.index = 0, .name_ext = "A\0      TXT"}}), REJECTS,
         "entry 0 (A\\x00.TXT): control character 0x00 in the name\n", 1},
        {"a dot in the name", damaged_image({{.index = 0, .name_ext = "A.B     TXT"}}), REJECTS,
         "entry 0 (A.B.TXT): '.' in the name, which the system cannot use\n", 1},
        {"a semicolon in the name", damaged_image({{.index = 0, .name_ext = "A;      TXT"}}),
         REJECTS, "entry 0 (A;.TXT): ';' in the name, which the system cannot use\n", 1},
        {"a bar in the extension", damaged_image({{.index = 0, .name_ext = "A       T|T"}}),
         ACCEPTS, "entry 0 (A.T|T): '|' in the name, which the system cannot use\n", 1},
        // Other tools' files of lower-case names: the system's command line cannot reach them.
        {"a lower-case name", damaged_image({{.index = 0, .name_ext = "abc     txt"}}), REJECTS,
         "entry 0 (abc.txt): lower-case 'a' in the name, which the system cannot use\n", 1},
        {"a space inside the name", damaged_image({{.index = 0, .name_ext = "A B     TXT"}}),
         ACCEPTS, "entry 0 (A B.TXT): space inside the name, which the system cannot use\n", 1},
        {"a blank name", damaged_image({{.index = 0, .name_ext = "        TXT"}}), REJECTS,
         "entry 0 (.TXT): blank name\n", 1},
        {"a block past the disk",
         damaged_image({{.index = 5, .name_ext = "README  TXT", .blocks = {400}}}), REJECTS,
         "entry 5 (README.TXT): block 400 outside 2 to 389\n", 1},
        {"block 390", damaged_image({{.index = 0, .blocks = {390}}}), REJECTS,
         "entry 0 (A.TXT): block 390 outside 2 to 389\n", 1},
        {"the directory's own block", damaged_image({{.index = 0, .blocks = {1}}}), REJECTS,
         "entry 0 (A.TXT): block 1 outside 2 to 389\n", 1},
        {"a block listed by two files",
         damaged_image({{.index = 0}, {.index = 4, .name_ext = "B       COM"}}), REJECTS,
         "entry 4 (B.COM): block 2 also listed by entry 0 (A.TXT)\n", 1},
        {"a block listed twice in one entry",
         damaged_image({{.index = 0, .records = 32, .blocks = {2, 2}}}), REJECTS,
         "entry 0 (A.TXT): block 2 also listed by this entry\n", 1},
        {"records above 128",
         damaged_image({{.index = 0, .records = 129, .blocks = {2, 3, 4, 5, 6, 7, 8, 9}}}), REJECTS,
         "entry 0 (A.TXT): 129 records, more than 128\n", 1},
        {"a last record of more than 128 bytes",
         damaged_image({{.index = 0, .blocks = {2}, .last_bytes = 129}}), REJECTS,
         "entry 0 (A.TXT): 129 bytes in the last record, more than 128\n", 1},
        // The system opens the first copy of a name only.
        {"a name put twice",
         damaged_image({{.index = 0}, {.index = 2, .blocks = {3}}, {.index = 5, .blocks = {4}}}),
         REJECTS,
         "entry 2 (A.TXT): same name as the file at entry 0 (A.TXT); the system reads only the "
         "first\n"
         "entry 5 (A.TXT): same name as the file at entry 0 (A.TXT); the system reads only the "
         "first\n",
         2},
        {"records that need more blocks than listed", damaged_image({{.index = 0, .records = 32}}),
         REJECTS, "entry 0 (A.TXT): 32 records need 2 blocks, 1 listed\n", 1},
        {"a hole among the blocks the records need",
         damaged_image({{.index = 0, .records = 48, .blocks = {2, 0, 4}}}), REJECTS,
         "entry 0 (A.TXT): 48 records need 3 blocks, 2 listed\n", 1},
        {"a block past the records", damaged_image({{.index = 0, .records = 16, .blocks = {2, 3}}}),
         REJECTS, "entry 0 (A.TXT): block 3 listed past its 16 records\n", 1},
        {"blocks and no records", damaged_image({{.index = 0, .records = 0}}), REJECTS,
         "entry 0 (A.TXT): block 2 listed past its 0 records\n", 1},
        {"a missing extent",
         damaged_image({full_entry(0, 0, 2), {.index = 1, .extent = 2, .blocks = {20}}}), ACCEPTS,
         "entry 1 (A.TXT): extent 1 missing before extent 2\n", 1},
        {"a repeated extent",
         damaged_image({full_entry(0, 0, 2),
                        full_entry(1, 1, 10),
                        full_entry(2, 1, 18),
                        {.index = 3, .extent = 2, .blocks = {26}}}),
         REJECTS, "entry 2 (A.TXT): extent 1 repeats the one at entry 1 (A.TXT)\n", 1},
        {"an extent after a short entry: a fragment",
         damaged_image({{.index = 0}, {.index = 1, .extent = 1, .blocks = {10}}}), ACCEPTS,
         "entry 0 (A.TXT): extent 0 holds 16 records, not 128, but is not the last\n", 1},
        // fsck.cpm's "bad higher bits": an extent number far past any file of this disk.
        {"byte 14 out of reach", damaged_image({{.index = 0, .high = 0x80}}), REJECTS,
         "entry 0 (A.TXT): extents 0 to 4095 missing before extent 4096\n", 1},
        {"an image longer than a disk", damaged_image({{.index = 0}}, IMAGE_SIZE + BLOCK_SIZE),
         ACCEPTS, "image length 821248 bytes, not 819200\n", 1},
        // mkfs.cpm's 30,720-byte image holds blocks 2 and 3 only; block 5 cannot be read back.
        {"a block past the end of a short image",
         damaged_image({{.index = 0, .records = 32, .blocks = {2, 5}}}, 30720), ACCEPTS,
         "image length 30720 bytes, not 819200\n"
         "entry 0 (A.TXT): block 5 past the end of the image (30720 bytes)\n",
         2},
        {"several faults, in entry order",
         damaged_image({{.index = 0, .name_ext = "A.B     TXT", .blocks = {400}},
                        {.index = 1, .status = 0x99},
                        {.index = 2, .name_ext = "C       TXT", .records = 16, .blocks = {3, 3}}}),
         REJECTS,
         "entry 0 (A.B.TXT): '.' in the name, which the system cannot use\n"
         "entry 0 (A.B.TXT): block 400 outside 2 to 389\n"
         "entry 1 (A.TXT): status 0x99 is neither 0xE5 (free) nor a user number 0 to 15\n"
         "entry 2 (C.TXT): block 3 also listed by this entry\n"
         "entry 2 (C.TXT): block 3 listed past its 16 records\n",
         5},
    };
    const std::string image = dir_ / "disk.odi";
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.why);
        write_file(image, c.image);
        // fsck.cpm runs before dskcheck, so the comparison of the image further down would show a
        // change made by either.
        int fsck = fsck_status("disk.odi");

        run_result result = check("disk.odi");

        // The status for a damaged image is the same as for one that cannot be read; the two
        // differ in that faults go to standard output and leave standard error empty.
        EXPECT_EQ(result.status, 13);
        std::string summary = "disk.odi: " + std::to_string(c.problems) +
                              (c.problems == 1 ? " problem\n" : " problems\n");
        EXPECT_EQ(result.output, c.lines + summary);
        EXPECT_EQ(result.errors, "");
        EXPECT_TRUE(same_image(read_file(image), c.image));
        // Without cpmtools the status is -1 and just this comparison is left out; with it, a
        // status other than 0 counts as a rejection.
        if (fsck >= 0) {
            EXPECT_EQ(fsck != 0, c.fsck == REJECTS) << "fsck.cpm status " << fsck;
        }
    }
    // The skip waits until all cases have run, so dskcheck itself is tested without cpmtools too.
    // A failure recorded by then still fails the test, since gtest ranks it above a skip.
    if (!have_fsck()) {
        GTEST_SKIP() << "cpmtools is not installed: fsck.cpm's verdicts are not checked";
    }
}

// Healthy images that fsck.cpm rejects: dskput's extents above 31; and dskput's empty closing
// entry, and a file put twice, which is one file.
TEST_F(Dskcheck, AcceptsWhatDskputWrites) {
    write_file(dir_ / "disk.odi", fresh_image());
    // 600,000 bytes are 4,688 records, which at 128 an entry take 37 extents, numbered 0 to 36 and
    // so beyond 31.
    bytes large(600000);
    for (size_t i = 0; i < large.size(); ++i) {
        // i * 7 alone repeats every 256 bytes; the added i / 4096 makes each stretch of 4,096
        // bytes differ from the one before.
        large[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    }
    write_file(dir_ / "large.bin", large);
    write_file(dir_ / "readme.txt", bytes(1000, 'r'));
    write_file(dir_ / "empty", {});
    // Its last block fills an entry's eighth slot, so an empty entry closes the chain.
    write_file(dir_ / "slot8.bin", bytes(14337, 's'));
    // slot8.bin is 7 * 2,048 + 1 bytes, so it reaches the eighth block with 113 records, short of
    // a full 128. A put that fails ends the test, because the check would then pass on an image
    // that lacks the entries in question.
    for (const char* name : {"large.bin", "readme.txt", "empty", "readme.txt", "slot8.bin"}) {
        ASSERT_EQ(run_dskput({name, "disk.odi"}, {.directory = dir_.path()}).status, 0) << name;
    }
    // Read before either checker runs, so the later comparison covers both.
    bytes before = read_file(dir_ / "disk.odi");
    int fsck = fsck_status("disk.odi");

    run_result result = check("disk.odi");

    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "disk.odi: clean\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(same_image(read_file(dir_ / "disk.odi"), before));
    if (fsck >= 0) {
        // The rejection is itself expected: should fsck.cpm come to accept these extents, the test
        // fails and shows that the premise no longer holds.
        EXPECT_NE(fsck, 0) << "fsck.cpm has learnt dskput's extents";
    } else {
        GTEST_SKIP() << "cpmtools is not installed: fsck.cpm's verdict is not checked";
    }
}

// Other CP/M tools number extents above 31 in byte 14 and count a last record's bytes in
// byte 13: their files are sound too.
TEST_F(Dskcheck, AcceptsWhatCpmtoolsWrites) {
    // The skip comes first here, unlike in the tests above, because cpmcp has to write the files
    // before there is anything to check.
    if (!have_fsck()) {
        GTEST_SKIP() << "cpmtools is not installed";
    }
    write_file(dir_ / "disk.odi", fresh_image());
    write_file(dir_ / "large.bin", bytes(600000, 0x55));
    write_file(dir_ / "note.txt", bytes(1000, 'n'));
    // The number before the colon is the user area. note.txt goes to users 3 and 15, and the same
    // name in two areas must not be reported as a file put twice.
    for (const char* target : {"0:large.bin", "3:note.txt", "15:note.txt"}) {
        std::string source =
            std::string(target).find("large") != std::string::npos ? "large.bin" : "note.txt";
        ASSERT_EQ(run_program("cpmcp", {"-f", "orion", "disk.odi", source, target},
                              {.directory = dir_.path()})
                      .status,
                  0)
            << target;
    }
    // Confirms that cpmtools finds its own files sound, so that a complaint from dskcheck would be
    // dskcheck's alone.
    ASSERT_EQ(fsck_status("disk.odi"), 0);

    run_result result = check("disk.odi");

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "disk.odi: clean\n");
}

// The shared lock: a check waits while a writer holds the image, then sees its finished work.
TEST_F(Dskcheck, WaitsForAWriterToFinish) {
    if (testing_windows_programs()) {
        GTEST_SKIP() << "flock's lock is Linux's; wine keeps the Windows locks to itself";
    }
    // The image starts with a fault and the writer replaces it with a sound one. A check that did
    // not wait would report block 400, so "clean" shows that it read the finished work.
    write_file(dir_ / "disk.odi", damaged_image({{.index = 0, .blocks = {400}}}));
    write_file(dir_ / "good.odi", damaged_image({{.index = 0}}));
    // The writer creates `locked` only once it holds the lock, and the loop waits for that file,
    // so dskcheck starts during the 0.3 seconds of sleep. `cat` writes into the existing file
    // rather than putting a new one in its place, which keeps the lock and the data on the same
    // file. The status is saved before `wait`, which would otherwise overwrite it.
    std::string script =
        "flock -x disk.odi sh -c 'touch locked; sleep 0.3; cat good.odi >disk.odi' &"
        " while [ ! -e locked ]; do sleep 0.01; done; " +
        std::string(PROGRAMS_DIR) + "/dskcheck disk.odi; status=$?; wait; exit $status";

    run_result result = run_program("/bin/sh", {"-c", script}, {.directory = dir_.path()});

    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "disk.odi: clean\n");
}

// The two ends of what a user may meet: a disk without files has no problems, while a file that
// dskput stores without complaint can still be one that the system cannot reach.
TEST_F(Dskcheck, FreshImageIsCleanAndADottedHostNameIsNot) {
    write_file(dir_ / "fresh.odi", fresh_image());
    run_result fresh = check("fresh.odi");
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.output, "fresh.odi: clean\n");

    // dskput keeps every dot but the last in the name, where the system cannot address it.
    write_file(dir_ / "disk.odi", fresh_image());
    // The last dot splits the name into DATA.TAR, which fills the eight characters exactly, and
    // GZ, so the first dot stays in the stored name.
    write_file(dir_ / "data.tar.gz", bytes(10, 1));
    ASSERT_EQ(run_dskput({"data.tar.gz", "disk.odi"}, {.directory = dir_.path()}).status, 0);
    run_result dotted = check("disk.odi");
    EXPECT_EQ(dotted.status, 13);
    EXPECT_EQ(dotted.output,
              "entry 0 (DATA.TAR.GZ): '.' in the name, which the system cannot use\n"
              "disk.odi: 1 problem\n");
}

// These images fail while being loaded, before any check: the reason goes to standard error, and
// standard output stays empty, without even a summary.
TEST_F(Dskcheck, ImagesThatCannotBeRead) {
    // One byte short of the directory's end, the longest file that must still be refused for its
    // length.
    write_file(dir_ / "tiny.odi", bytes(DIRECTORY_END - 1, FREE_MARK));
    std::filesystem::create_directory(dir_ / "folder");
    struct unreadable_case {
        const char* path;
        std::string errors;
    };
    const unreadable_case cases[] = {
        {"none.odi", "dskcheck: none.odi: No such file or directory\n"},
        {"tiny.odi",
         "dskcheck: tiny.odi: not an image (24575 bytes, shorter than its directory's end)\n"},
        {"folder", "dskcheck: folder: Is a directory\n"},
    };
    for (const unreadable_case& c : cases) {
        SCOPED_TRACE(c.path);
        run_result result = check(c.path);
        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.errors);
    }
    // Looking at an image that does not exist must not create it.
    EXPECT_FALSE(file_exists(dir_ / "none.odi"));
}

// Usage asked for goes to standard output with status 0; usage after a mistake goes to standard
// error with status 13.
TEST_F(Dskcheck, ArgumentsAndOptions) {
    write_file(dir_ / "disk.odi", fresh_image());
    const std::string usage = "usage: dskcheck <ODI_filename>\n";
    struct argument_case {
        std::vector<std::string> args;
        int status;
        std::string output;
        std::string errors_end;  // getopt's own words may come first
    };
    // The check takes exactly one image, so none and two are refused alike. After "--" the next
    // word is an operand, and the image is checked as usual.
    const std::vector<argument_case> cases = {
        {{}, 13, "", usage},
        {{"disk.odi", "disk.odi"}, 13, "", usage},
        {{"-x", "disk.odi"}, 13, "", usage},
        {{"--check", "disk.odi"}, 13, "", usage},
        {{"-h"}, 0, usage, ""},
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "dskcheck (odi-tools) 1.1.0\n", ""},
        {{"--", "disk.odi"}, 0, "disk.odi: clean\n", ""},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        run_result result = run_tool("dskcheck", c.args, {.directory = dir_.path()});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
        // Compares just the end of the error text. The size is tested first because the
        // subtraction is unsigned and would wrap round if the text were shorter than the expected
        // end.
        EXPECT_TRUE(result.errors.size() >= c.errors_end.size() &&
                    result.errors.compare(result.errors.size() - c.errors_end.size(),
                                          c.errors_end.size(), c.errors_end) == 0)
            << result.errors;
        // An empty end fits every text, so a case that expects no errors needs this exact
        // comparison as well.
        if (c.errors_end.empty()) {
            EXPECT_EQ(result.errors, "");
        }
    }
}

// Every write to /dev/full fails for want of space. The sound image matters most here: its status
// would be 0, so the 13 can come only from the lost output. The exact error text also shows that
// the failure is reported once.
TEST_F(Dskcheck, AFailedReportIsAFailure) {
    write_file(dir_ / "disk.odi", damaged_image({{.index = 0, .blocks = {400}}}));
    write_file(dir_ / "clean.odi", fresh_image());
    for (const char* image : {"disk.odi", "clean.odi"}) {
        SCOPED_TRACE(image);
        run_result result = run_program(
            "/bin/sh", {"-c", std::string(PROGRAMS_DIR) + "/dskcheck " + image + " >/dev/full"},
            {.directory = dir_.path()});
        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.errors, "dskcheck: standard output: No space left on device\n");
    }
}

// A directory in which every entry has faults: the report is long, whole and in order.
TEST_F(Dskcheck, AReportLongerThanOneWrite) {
    std::vector<raw_entry> entries;
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        // All the entries carry the same lower-case name, user and extent, hold no records and
        // list eight blocks outside the disk, so each one gives several lines.
        entries.push_back({.index = index,
                           .name_ext = "a       txt",
                           .records = 0,
                           .blocks = {400, 401, 402, 403, 404, 405, 406, 407}});
    }
    write_file(dir_ / "disk.odi", damaged_image(entries));

    run_result result = check("disk.odi");

    std::string expected;
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        std::string prefix = "entry " + std::to_string(index) + " (a.txt): ";
        expected += prefix + "lower-case 'a' in the name, which the system cannot use\n";
        if (index > 0) {  // every copy after the first
            expected += prefix +
                        "same name as the file at entry 0 (a.txt); the system reads only the "
                        "first\n";
        }
        // One line for each of the blocks 400 to 407. Entries share these numbers, yet no line
        // about a block listed twice is expected, since none of them is on the disk.
        for (int block = 400; block < 408; ++block) {
            expected += prefix + "block " + std::to_string(block) + " outside 2 to 389\n";
        }
        // Only the first block past the records is named, not all eight.
        expected += prefix + "block 400 listed past its 0 records\n";
    }
    EXPECT_EQ(result.status, 13);
    // 16,384 bytes is the size of dskcheck's output buffer, so a longer report has to be flushed
    // at least once before its end.
    EXPECT_GT(expected.size(), 16384u);
    // Each entry gives 1 line for the name, 1 for the repeated file, 8 for the blocks and 1 for
    // the records, 11 in all; entry 0 repeats nothing, hence the 1 taken off.
    EXPECT_EQ(result.output,
              expected + "disk.odi: " + std::to_string(DIR_ENTRIES * 11 - 1) + " problems\n");
}

}  // namespace
