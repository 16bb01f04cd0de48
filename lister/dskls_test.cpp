// dskls as a user runs it: names, sizes, attributes and free space of fixture images built
// entry by entry, the choice by patterns, and the names cpmtools shows for the same image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "directory_fixture.h"
#include "program_runner.h"

using namespace odi;

namespace {

// Names come in listing order, with user 0 shown without a prefix and a blank extension without a
// dot. README.TXT stands here twice on purpose: the long listing gives the two different sizes,
// 1024 and 128, so they must not be merged into one file.
const std::string MIXED_NAMES =
    "README.TXT\n3:GAME.COM\n15:NOEXT\n10:DATA.DAT\nREADME.TXT\nAAA.BIN\nBBB.BIN\nHIDDEN.SYS\n"
    "LOCKED.BIN\n";

// Blocks 2 to 35 are listed (the one of the entry that is no file's too), 13 entries in use.
const std::string MIXED_SUMMARY = "724992 bytes free, 115 of 128 directory entries free\n";

// One run of dskls and what it must produce. The pattern test compares `errors` exactly, but the
// usage test takes an empty `errors` with a failing status to mean that some message is required,
// whatever its wording.
struct listing_case {
    std::vector<std::string> args;  // after the image's name
    std::string output;
    std::string errors;
    int status;
};

// Runs every case against one image and compares both streams and the status. Long rows hold the
// size in bytes, the blocks, the attributes and the name. BBB.BIN's 16513 bytes are 129 full
// records (16512) and one byte more, which needs a ninth block. The summary counts the whole disk
// even when patterns choose fewer files: 390 blocks less 2 for the directory and 34 listed leave
// 354, and 354 * 2048 = 724992. A pattern without a match gives status 13, yet files matched by
// the other patterns are still listed.
TEST(Dskls, ListsAndChoosesByPatterns) {
    const std::vector<listing_case> cases = {
        {{}, MIXED_NAMES, "", 0},
        {{"-l"},
         "   1024   1 --- README.TXT\n"
         "  18916  10 --- 3:GAME.COM\n"
         "      5   1 --- 15:NOEXT\n"
         "   2048   1 rsa 10:DATA.DAT\n"
         "    128   1 --- README.TXT\n"
         "  16512   9 --- AAA.BIN\n"
         "  16513   9 --- BBB.BIN\n"
         "      0   0 -s- HIDDEN.SYS\n"
         "   2024   1 r-- LOCKED.BIN\n"
         "9 files, " +
             MIXED_SUMMARY,
         "",
         0},
        {{"-l", "*.bin"},
         "  16512   9 --- AAA.BIN\n  16513   9 --- BBB.BIN\n   2024   1 r-- LOCKED.BIN\n3 files, " +
             MIXED_SUMMARY,
         "",
         0},
        {{"*"}, MIXED_NAMES, "", 0},
        {{"*.*"}, MIXED_NAMES, "", 0},
        {{"readme.txt"}, "README.TXT\nREADME.TXT\n", "", 0},
        {{"NoExt"}, "15:NOEXT\n", "", 0},
        {{"noext.*"}, "15:NOEXT\n", "", 0},
        {{"noext."}, "15:NOEXT\n", "", 0},  // as in CP/M: a blank extension typed as a dot
        {{"?????"}, "15:NOEXT\n", "", 0},
        {{"*.b?n"}, "AAA.BIN\nBBB.BIN\nLOCKED.BIN\n", "", 0},
        {{"3:*"}, "3:GAME.COM\n", "", 0},
        {{"0:*"}, "README.TXT\nREADME.TXT\nAAA.BIN\nBBB.BIN\nHIDDEN.SYS\nLOCKED.BIN\n", "", 0},
        {{"10:*.dat"}, "10:DATA.DAT\n", "", 0},
        {{"hidden.sys"}, "HIDDEN.SYS\n", "", 0},
        // Each file once, in listing order, whatever the patterns.
        {{"*.com", "3:game.com", "GAME.COM"}, "3:GAME.COM\n", "", 0},
        {{"bbb.bin", "aaa.bin"}, "AAA.BIN\nBBB.BIN\n", "", 0},
        {{"missing", "noext", "4:*"},
         "15:NOEXT\n",
         "dskls: missing: no such file\ndskls: 4:*: no such file\n",
         13},
        {{"-l", "missing"}, "0 files, " + MIXED_SUMMARY, "dskls: missing: no such file\n", 13},
        // An entry of another status is no file.
        {{"label"}, "", "dskls: label: no such file\n", 13},
    };
    temp_dir dir;
    const std::string image = dir / "disk.odi";
    write_file(image, mixed_image());
    for (const listing_case& c : cases) {
        std::vector<std::string> args = c.args;
        // The image's name must follow the options and precede the patterns: {"-l", "*.bin"}
        // becomes -l, image, *.bin. With no pattern the search returns the end, and the image goes
        // last.
        auto operands = std::find_if(args.begin(), args.end(),
                                     [](const std::string& arg) { return arg[0] != '-'; });
        args.insert(operands, image);
        SCOPED_TRACE(::testing::PrintToString(args));

        run_result result = run_tool("dskls", args);

        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.status, c.status);
    }
    // The cases share one image, so this also shows that none of the runs changed it.
    EXPECT_TRUE(read_file(image) == mixed_image());
}

// Checks how byte 13 of an entry trims the size. Values 1 to 127 replace the last record's 128
// bytes; 0 and values from 128 up leave the record whole.
TEST(Dskls, SizeCountsTheBytesOfTheLastRecord) {
    struct size_case {
        uint8_t records;
        uint8_t last_bytes;
        const char* size;
    };
    // With 8 records, seven are full: 7 * 128 = 896, so a last count of 1 gives 897 and 0x68 (104)
    // gives 1000. With no records there is no last one to trim, so the size stays 0 whatever byte
    // 13 says.
    const std::vector<size_case> cases = {
        {8, 0, "1024"},    {8, 1, "897"},    {8, 127, "1023"},
        {8, 0x68, "1000"}, {8, 128, "1024"},  // not a count of bytes in a record
        {8, 200, "1024"},  {0, 5, "0"},      {1, 1, "1"},
    };
    temp_dir dir;
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.records) +
                     " records, byte 13 = " + std::to_string(c.last_bytes));
        // An entry without records gets no blocks either, which is why the expected block column
        // below changes to 0.
        write_file(dir / "disk.odi",
                   image_with({{0, 0, "FILE    DAT", 0, 0, c.last_bytes, c.records,
                                c.records ? std::vector<uint16_t>{2} : std::vector<uint16_t>{}}}));
        run_result result = run_tool("dskls", {"-l", dir / "disk.odi"});
        EXPECT_EQ(result.status, 0);
        std::string line = result.output.substr(0, result.output.find('\n'));
        // The size is right-aligned in seven columns: "897" gets four spaces before it.
        EXPECT_EQ(line, std::string(7 - std::strlen(c.size), ' ') + c.size +
                            (c.records ? "   1" : "   0") + " --- FILE.DAT");
    }
    // Only the last entry's byte 13 counts.
    write_file(dir / "disk.odi", image_with({
                                     {0, 0, "FILE    DAT", 0, 0, 50, 128, {2, 3, 4, 5, 6, 7, 8, 9}},
                                     {1, 0, "FILE    DAT", 1, 0, 0x68, 8, {10}},
                                 }));
    // The first entry counts as 128 full records, 16384 bytes, in spite of its 50. The second adds
    // 7 * 128 + 104 = 1000, for 17384 in all. Nine blocks used leave 388 - 9 = 379 free, or 776192
    // bytes.
    EXPECT_EQ(run_tool("dskls", {"-l", dir / "disk.odi"}).output,
              "  17384   9 --- FILE.DAT\n1 file, 776192 bytes free, 126 of 128 directory entries "
              "free\n");
}

// A file of 34 extents, its entries scattered over the directory, in both numberings: one file,
// every record counted.
TEST(Dskls, ExtentsPastThirtyOneInBothNumberings) {
    std::vector<uint32_t> indices;
    for (uint32_t k = 0; k < 34; ++k) {
        // 5 and 34 share no factor, so each index from 0 to 33 comes up exactly once, out of
        // order.
        indices.push_back(k * 5 % 34);  // 0, 5, 10, ... 33, 4, 9, ...
    }
    // Extent 33 is extent byte 1 with byte 14 at 1 in the standard numbering, and extent byte 33
    // with byte 14 at 0 in the plain one. Both must give the same listing.
    for (bool standard : {true, false}) {
        SCOPED_TRACE(standard ? "standard numbering" : "plain numbering");
        temp_dir dir;
        write_file(dir / "disk.odi",
                   image_with(chain_entries(indices, 0, "LONG    DAT", 33 * 128 + 5, 2, standard)));
        run_result result = run_tool("dskls", {"-l", dir / "disk.odi"});
        EXPECT_EQ(result.status, 0) << result.errors;
        // The chain has 33 * 128 + 5 = 4229 records, or 541312 bytes. Its 33 full entries hold 8
        // blocks each and the last holds one, 265 together, leaving 123 free blocks.
        EXPECT_EQ(result.output,
                  " 541312 265 --- LONG.DAT\n1 file, 251904 bytes free, 94 of 128 directory "
                  "entries free\n");
    }
}

// A name put again replaces its old copy, which gives up its entries but not its blocks.
TEST(Dskls, AFilePutTwiceIsListedOnce) {
    temp_dir dir;
    format_image(dir, dir / "disk.odi");
    bytes large(600000, 0x42);
    write_file(dir / "large.img", large);
    write_file(dir / "note.txt", bytes(100, 'x'));
    // The second note.txt goes in after the large file, so its old entry lies before entries that
    // must survive the replacement.
    for (const char* name : {"note.txt", "large.img", "note.txt"}) {
        ASSERT_EQ(run_dskput({dir / name, dir / "disk.odi"}).status, 0);
    }
    run_result result = run_tool("dskls", {"-l", dir / "disk.odi"});
    EXPECT_EQ(result.status, 0);
    // Sizes are whole records here: 100 bytes show as 128 and 600000 as 600064. Only blocks named
    // by entries in use count as taken, 293 + 1, which leaves 388 - 294 = 94 free, or 192512
    // bytes. The large file needs 37 entries and the note one, so 90 remain.
    EXPECT_EQ(result.output,
              "    128   1 --- NOTE.TXT\n"
              " 600064 293 --- LARGE.IMG\n"
              "2 files, 192512 bytes free, 90 of 128 directory entries free\n");
}

// Covers the smallest inputs: a fresh image, one cut right after the directory, and one a single
// byte shorter. The fresh one has all 388 data blocks free, 794624 bytes.
TEST(Dskls, EmptyImagesAndShortOnes) {
    temp_dir dir;
    bytes fresh = format_image(dir, dir / "disk.odi");
    run_result plain = run_tool("dskls", {dir / "disk.odi"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output, "");
    EXPECT_EQ(run_tool("dskls", {"-l", dir / "disk.odi"}).output,
              "0 files, 794624 bytes free, 128 of 128 directory entries free\n");

    // System area and directory are enough: the listing needs no data block.
    write_file(dir / "head.odi", bytes(fresh.begin(), fresh.begin() + DIRECTORY_END));
    EXPECT_EQ(run_tool("dskls", {"-l", dir / "head.odi"}).status, 0);

    // At 24575 bytes the last directory entry is incomplete, so the image must be refused with
    // nothing on standard output.
    write_file(dir / "short.odi", bytes(fresh.begin(), fresh.begin() + DIRECTORY_END - 1));
    run_result short_image = run_tool("dskls", {dir / "short.odi"});
    EXPECT_EQ(short_image.status, 13);
    EXPECT_EQ(short_image.output, "");
    // Searching backwards from position 0 can match only at the start, so this fixes the beginning
    // of the message and leaves its ending open.
    EXPECT_EQ(short_image.errors.rfind("dskls: " + (dir / "short.odi") + ": not an image", 0), 0u)
        << short_image.errors;
}

TEST(Dskls, NamesWithControlBytesStayOnOneLine) {
    temp_dir dir;
    // The name fills all 11 bytes: A, newline, B, 0x1B, C and three blanks, then T, 0x07, T. The
    // literal is split after \x1B because the C that follows is a hex digit and would be read as
    // part of the escape.
    write_file(dir / "disk.odi", image_with({{0,
                                              0,
                                              "A\nB\x1B"
                                              "C   T\x07T",
                                              0,
                                              0,
                                              0,
                                              1,
                                              {2}},
                                             {1, 0, "NEXT       ", 0, 0, 0, 1, {3}}}));
    // Each control byte is shown as a question mark. A raw newline would split one file over two
    // lines of a listing that scripts read by line.
    EXPECT_EQ(run_tool("dskls", {dir / "disk.odi"}).output, "A?B?C.T?T\nNEXT\n");
    // What is shown, typed back as a pattern, finds the file.
    EXPECT_EQ(run_tool("dskls", {dir / "disk.odi", "A?B?C.T?T"}).output, "A?B?C.T?T\n");
}

// Requested help goes to standard output with status 0; the same text after a wrong call goes to
// the error stream with status 13. Standard output stays empty in the failing cases, so a reader
// never takes a message for a file name.
TEST(DsklsArguments, UsageHelpVersionAndErrors) {
    temp_dir dir;
    write_file(dir / "disk.odi", mixed_image());
    const std::string usage = "usage: dskls [-l] <ODI_filename> [PATTERN...]\n";
    const std::vector<listing_case> cases = {
        {{}, "", usage, 13},
        {{"-l"}, "", usage, 13},
        {{"-h"}, usage, "", 0},
        {{"--help"}, usage, "", 0},
        {{"--version"}, "dskls (odi-tools) 1.1.0\n", "", 0},
        {{dir / "none.odi"},
         "",
         "dskls: " + (dir / "none.odi") + ": No such file or directory\n",
         13},
        {{dir.path().string()}, "", "", 13},  // a folder: the reason is the host's
    };
    for (const listing_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        run_result result = run_tool("dskls", c.args);
        EXPECT_EQ(result.output, c.output);
        // The folder case leaves `errors` empty, so only the presence of a message is checked, not
        // its text.
        if (!c.errors.empty()) {
            EXPECT_EQ(result.errors, c.errors);
        } else if (c.status != 0) {
            EXPECT_NE(result.errors, "");
        }
        EXPECT_EQ(result.status, c.status);
    }
    run_result unknown = run_tool("dskls", {"-x", dir / "disk.odi"});
    EXPECT_EQ(unknown.status, 13);
    EXPECT_EQ(unknown.output, "");
    // The usage line need only appear somewhere, since other text may accompany it.
    EXPECT_NE(unknown.errors.find(usage), std::string::npos) << unknown.errors;
}

// A listing cut short must not pass for a complete one, so lost output has to turn into status 13
// and a message naming standard output.
TEST(DsklsArguments, FailedWriteToStandardOutputIsAFailure) {
    temp_dir dir;
    write_file(dir / "disk.odi", mixed_image());
    // Writes to /dev/full fail with ENOSPC. Since stdio buffers output, such an error may appear
    // only when the buffer is flushed, so even the short help and version texts need the check.
    for (const char* options : {"", "-l ", "--version ", "-h "}) {
        SCOPED_TRACE(options);
        run_result result = run_program(
            "/bin/sh",
            {"-c", std::string(PROGRAMS_DIR) + "/dskls " + options + "disk.odi > /dev/full"},
            {.directory = dir.path()});
        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.errors, "dskls: standard output: No space left on device\n");
    }
    // A closed standard output loses the listing as surely as a full one.
    run_result closed =
        run_program("/bin/sh", {"-c", std::string(PROGRAMS_DIR) + "/dskls disk.odi >&-"},
                    {.directory = dir.path()});
    // The shell's >&- starts the program with descriptor 1 closed, so the reason is a bad
    // descriptor instead of a full device.
    EXPECT_EQ(closed.status, 13);
    EXPECT_EQ(closed.errors, "dskls: standard output: Bad file descriptor\n");
    // So does asked-for help or version, in every reading program.
    for (const char* program : {"dskls", "dskget", "dskrm", "dskcheck"}) {
        for (const char* request : {"-h", "--version"}) {
            SCOPED_TRACE(std::string(program) + " " + request);
            // Help and version need no image, so no directory is set for these runs.
            run_result lost = run_program("/bin/sh", {"-c", std::string(PROGRAMS_DIR) + "/" +
                                                                program + " " + request + " >&-"});
            EXPECT_EQ(lost.status, 13);
            EXPECT_EQ(lost.errors,
                      std::string(program) + ": standard output: Bad file descriptor\n");
        }
    }
}

// cpmtools reads the same image: files copied in by cpmcp, in several user areas, one of them
// over 512 KB in the standard numbering, show the same names and sizes.
class DsklsCpmtools : public ::testing::Test {
  protected:
    void SetUp() override {
        // command -v is built into the shell, hence the run through /bin/sh. The skip leaves SetUp
        // at once, so neither the copy below nor the test body runs without both tools.
        if (run_program("/bin/sh", {"-c", "command -v cpmls && command -v cpmcp"}).status != 0) {
            GTEST_SKIP() << "cpmtools is not installed";
        }
        // cpmtools can read its format definitions from a file named diskdefs in the current
        // directory, and cpm() runs the tools in this one.
        std::filesystem::copy_file(DISKDEFS_PATH, dir_ / "diskdefs");
    }

    run_result cpm(const std::string& tool, std::vector<std::string> args) {
        // The format option must come before the operands. `args` is taken by value, so the
        // caller's list is not changed.
        args.insert(args.begin(), {"-f", "orion"});
        return run_program(tool, args, {.directory = dir_.path()});
    }

    temp_dir dir_;
};

// "U:name size" for every file cpmls -l shows under its "U:" headers.
std::multiset<std::string> cpmls_files(const std::string& output) {
    // A multiset keeps duplicates, so a file listed twice by one program makes the comparison
    // fail.
    std::multiset<std::string> files;
    std::istringstream lines(output);
    std::string line;
    // Files that appear before any header belong to user 0.
    std::string user = "0";
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        // A header such as "3:" sets the user for the rows after it, up to the next header. A
        // later row with size 600000 and name big.bin then becomes "3:big.bin 600000".
        if (line.back() == ':') {
            user = line.substr(0, line.size() - 1);
            continue;
        }
        std::istringstream fields(line);
        std::string mode, size, month, day, year, name;
        fields >> mode >> size >> month >> day >> year >> name;
        files.insert(user + ":" + name + " " + size);
    }
    return files;
}

// The same from dskls -l, names lowered as cpmls shows them.
std::multiset<std::string> dskls_files(const std::string& output) {
    std::multiset<std::string> files;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string size, blocks, attributes, name;
        fields >> size >> blocks >> attributes >> name;
        // The summary is known by its second word, as in "7 files, ...", where a file's row has
        // its block count.
        if (blocks == "files,") {
            continue;  // the summary
        }
        // The lambda takes an unsigned char because std::tolower is undefined for negative values
        // other than EOF.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // dskls leaves out the prefix of user 0 while cpmls_files always gives one, so it is added
        // here to make the two sets comparable.
        if (name.find(':') == std::string::npos) {
            name = "0:" + name;
        }
        files.insert(name + " " + size);
    }
    return files;
}

// Copies files in with cpmcp, then lists the same image with both programs. The long listings are
// reduced to user, name and size, the short ones to user and name, because the layouts and the
// order may differ.
TEST_F(DsklsCpmtools, ShowsTheFilesCpmlsShows) {
    format_image(dir_, dir_ / "disk.odi");
    struct copied {
        const char* host;
        size_t size;
        const char* target;
    };
    // The sizes sit at the edges: 0 bytes, 16384 for exactly one full entry, and 16385 for one
    // byte into a second. The 600000 bytes take 4688 records and so 37 entries, past extent 31.
    // readme.txt is in users 0 and 3, which must stay two files.
    const copied files[] = {
        {"readme.txt", 1000, "0:readme.txt"}, {"noext", 3, "0:noext"},
        {"big.bin", 600000, "3:big.bin"},     {"readme.txt", 1000, "3:readme.txt"},
        {"data.dat", 16384, "15:data.dat"},   {"empty.txt", 0, "15:empty.txt"},
        {"odd.b", 16385, "15:odd.b"},
    };
    for (const copied& file : files) {
        bytes data(file.size);
        for (size_t i = 0; i < data.size(); ++i) {
            // The cast keeps the low byte of the sum, so the content varies along the file. Both
            // readme.txt rows have the same size and so the same bytes.
            data[i] = static_cast<uint8_t>(i * 7 + file.size);
        }
        write_file(dir_ / file.host, data);
        ASSERT_EQ(cpm("cpmcp", {"disk.odi", file.host, file.target}).status, 0) << file.target;
    }

    run_result ours = run_tool("dskls", {"-l", "disk.odi"}, {.directory = dir_.path()});
    run_result theirs = cpm("cpmls", {"-l", "disk.odi"});
    ASSERT_EQ(ours.status, 0) << ours.errors;
    ASSERT_EQ(theirs.status, 0) << theirs.errors;
    EXPECT_EQ(dskls_files(ours.output), cpmls_files(theirs.output)) << ours.output << "\n"
                                                                    << theirs.output;
    // Guards against two sets that agree only because both parsers missed the same rows or found
    // none.
    EXPECT_EQ(dskls_files(ours.output).size(), std::size(files));

    // The short listings name the same files too.
    run_result short_ours = run_tool("dskls", {"disk.odi"}, {.directory = dir_.path()});
    run_result short_theirs = cpm("cpmls", {"disk.odi"});
    std::multiset<std::string> names_ours;
    std::multiset<std::string> names_theirs;
    std::istringstream lines(short_ours.output);
    for (std::string line; std::getline(lines, line);) {
        std::transform(line.begin(), line.end(), line.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A name without a user gets "0:" as in dskls_files; these lines hold no size.
        names_ours.insert(line.find(':') == std::string::npos ? "0:" + line : line);
    }
    std::istringstream their_lines(short_theirs.output);
    std::string user;
    for (std::string line; std::getline(their_lines, line);) {
        if (!line.empty() && line.back() == ':') {
            user = line;
        } else if (!line.empty()) {
            // Here `user` keeps its colon, so the header "15:" and the line "odd.b" join to
            // "15:odd.b".
            names_theirs.insert(user + line);
        }
    }
    EXPECT_EQ(names_ours, names_theirs) << short_ours.output << "\n" << short_theirs.output;
}

}  // namespace
