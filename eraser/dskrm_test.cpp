// dskrm as a user runs it: only the status bytes of the chosen chains change, every other byte
// of the image stays; a run that fails, or has nothing to erase, leaves the image as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "directory_fixture.h"
#include "image_compare.h"
#include "program_runner.h"

using namespace odi;

namespace {

namespace fs = std::filesystem;

// `image` with the status byte of each listed entry made free.
bytes with_erased(bytes image, const std::vector<uint32_t>& entries) {
    for (uint32_t index : entries) {
        entry_bytes(image, index)[STATUS_OFFSET] = FREE_MARK;
    }
    return image;
}

// A time no run can give the image, so a write of any kind shows.
const fs::file_time_type LONG_AGO = fs::file_time_type::clock::now() - std::chrono::hours(1000);

struct erase_case {
    std::vector<std::string> args;  // after the image's name; options first
    std::vector<uint32_t> erased;   // entries of mixed_image() that become free
    std::string errors;
    int status;
};

TEST(Dskrm, ErasesTheChosenChainsAndNothingElse) {
    const std::vector<erase_case> cases = {
        {{"readme.txt"}, {0, 6}, "", 0},  // a name put twice is two files, both chosen
        {{"3:game.com"}, {1, 4}, "", 0},
        {{"GAME.COM"}, {1, 4}, "", 0},
        {{"aaa.bin"}, {7, 9}, "", 0},           // its entries take turns with another file's
        {{"*.bin"}, {7, 8, 9, 10, 13}, "", 0},  // the read-only attribute protects nothing
        {{"noext.*", "10:*"}, {3, 5}, "", 0},
        {{"hidden.sys", "HIDDEN.SYS", "h*"}, {12}, "", 0},
        // Every file; the entry of another status is no file and stays.
        {{"*"}, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13}, "", 0},
        {{"0:game.com"}, {}, "dskrm: 0:game.com: no such file\n", 13},
        {{"missing", "noext", "4:*"},
         {},
         "dskrm: missing: no such file\ndskrm: 4:*: no such file\n",
         13},
        {{"label"}, {}, "dskrm: label: no such file\n", 13},
        {{"-f", "missing", "noext"}, {3}, "", 0},
        {{"-f", "missing", "4:*"}, {}, "", 0},
    };
    temp_dir dir;
    const std::string image = dir / "disk.odi";
    for (const erase_case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args[0] == "-f" ? args.begin() + 1 : args.begin(), image);
        SCOPED_TRACE(::testing::PrintToString(args));
        write_file(image, mixed_image());
        fs::last_write_time(image, LONG_AGO);

        run_result result = run_tool("dskrm", args);

        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(same_image(read_file(image), with_erased(mixed_image(), c.erased)));
        if (c.erased.empty()) {
            EXPECT_EQ(fs::last_write_time(image), LONG_AGO) << "nothing to erase, yet written";
        }
    }
}

TEST(Dskrm, FreedSpaceShowsInTheListing) {
    temp_dir dir;
    write_file(dir / "disk.odi", mixed_image());
    ASSERT_EQ(run_tool("dskrm", {dir / "disk.odi", "3:game.com", "readme.txt"}).status, 0);
    // Blocks 2 to 10, 12, 13 and 15 are free again, and four entries.
    run_result listing = run_tool("dskls", {"-l", dir / "disk.odi", "*.com", "readme.*"});
    EXPECT_EQ(listing.output, "0 files, 749568 bytes free, 119 of 128 directory entries free\n");
    EXPECT_EQ(listing.status, 13);
}

TEST(Dskrm, ReplacingAFileIsDskrmThenDskput) {
    temp_dir dir;
    format_image(dir, dir / "disk.odi");
    std::filesystem::copy_file(dir / "disk.odi", dir / "fresh.odi");
    write_file(dir / "note.txt", bytes(5000, 'o'));
    ASSERT_EQ(run_dskput({dir / "note.txt", dir / "disk.odi"}).status, 0);
    write_file(dir / "note.txt", bytes(3000, 'n'));

    ASSERT_EQ(run_tool("dskrm", {dir / "disk.odi", "note.txt"}).status, 0);
    ASSERT_EQ(run_dskput({dir / "note.txt", dir / "disk.odi"}).status, 0);
    ASSERT_EQ(run_dskput({dir / "note.txt", dir / "fresh.odi"}).status, 0);

    EXPECT_EQ(run_tool("dskls", {"-l", dir / "disk.odi"}).output,
              "   3072   2 --- NOTE.TXT\n1 file, 790528 bytes free, 127 of 128 directory entries "
              "free\n");
    // The directory is the one a fresh image gets; only the old file's third block remains.
    bytes replaced = read_file(dir / "disk.odi");
    bytes fresh = read_file(dir / "fresh.odi");
    EXPECT_TRUE(same_image(bytes(replaced.begin(), replaced.begin() + block_offset(4)),
                           bytes(fresh.begin(), fresh.begin() + block_offset(4))));
}

TEST(Dskrm, RunsAtOnceLoseNoErasure) {
    temp_dir dir;
    format_image(dir, dir / "disk.odi");
    for (int i = 0; i < 24; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        write_file(dir / name, bytes(3000 + i, static_cast<uint8_t>(i)));
        ASSERT_EQ(run_dskput({name, "disk.odi"}, {.directory = dir.path()}).status, 0);
    }
    bytes before = read_file(dir / "disk.odi");
    // Every even file erased, each by a run of its own, all started together.
    std::string script;
    for (int i = 0; i < 24; i += 2) {
        script += "(" + std::string(PROGRAMS_DIR) + "/dskrm disk.odi f" + std::to_string(i) +
                  ".txt || echo failed) & ";
    }
    script += "wait";

    run_result result = run_program("/bin/sh", {"-c", script}, {.directory = dir.path()});

    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    std::vector<uint32_t> even;
    for (uint32_t i = 0; i < 24; i += 2) {
        even.push_back(i);
    }
    EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), with_erased(before, even)));
}

bool have_strace() {
    return fs::exists("/usr/bin/strace");
}

struct failure_case {
    const char* why;
    std::vector<std::string> tracer;  // strace and its arguments, or none
    std::optional<rlim_t> file_size_limit;
    std::string reason;
    std::string after_reason;  // what else is said
    std::vector<uint32_t> left_erased;
};

// A failed write is reported and the directory put back; only when that fails too, and the
// image shows it, is the image said to differ.
TEST(Dskrm, FailedWritesAreReportedAndUndone) {
    const std::vector<std::string> every_write_fails = {
        "/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "inject=pwrite64:error=EIO"};
    const std::vector<std::string> later_writes_fail = {
        "/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "inject=pwrite64:error=EIO:when=2+"};
    const std::vector<failure_case> cases = {
        {"every write fails", every_write_fails, {}, "Input/output error", "", {}},
        // The first 100 bytes of the directory go out, then the limit stops the write; they are
        // put back within the limit.
        {"the write stops part way", {}, SYSTEM_AREA_SIZE + 100, file_size_limit_reason(), "", {}},
        {"the write stops part way and putting back fails",
         later_writes_fail,
         SYSTEM_AREA_SIZE + 100,
         "Input/output error",
         "the directory could not be put back (Input/output error); some files may be erased",
         {0, 1, 3}},
    };
    temp_dir dir;
    const std::string image = dir / "disk.odi";
    std::string skipped;  // the rows that need strace, where it is missing
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.why);
        if (!c.tracer.empty() && !have_strace()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.why;
            continue;
        }
        if (!c.tracer.empty() &&
            linux_only_row(c.why, "strace would fail wine's own calls, not the program's")) {
            continue;
        }
        write_file(image, mixed_image());
        // A sanitized build's leak check cannot run under a tracer.
        const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> args = {
            "ASAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") +
            ":detect_leaks=0"};
        args.insert(args.end(), c.tracer.begin(), c.tracer.end());
        args.insert(args.end(), {std::string(PROGRAMS_DIR) + "/dskrm", image, "*"});

        run_result result =
            run_program("/usr/bin/env", args, {.file_size_limit = c.file_size_limit});

        EXPECT_EQ(result.status, 13);
        std::string expected =
            "dskrm: " + image + ": cannot write the directory: " + c.reason + "\n";
        if (!c.after_reason.empty()) {
            expected += "dskrm: " + image + ": " + c.after_reason + "\n";
        }
        EXPECT_EQ(result.errors, expected);
        EXPECT_TRUE(same_image(read_file(image), with_erased(mixed_image(), c.left_erased)));
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "strace is not installed: " << skipped;
    }
}

// A write error the host keeps for the close must still undo the erase: the run's one flush,
// the second-to-last close of a run, is made to fail.
TEST(Dskrm, DelayedWriteErrorPutsTheDirectoryBack) {
    if (!have_strace()) {
        GTEST_SKIP() << "strace is not installed";
    }
    if (testing_windows_programs()) {
        GTEST_SKIP() << "strace would fail wine's own calls, not the program's";
    }
    temp_dir dir;
    const std::string image = dir / "disk.odi";
    const std::string log = dir / "closes.log";
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    const std::string no_leak_check =
        "ASAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") +
        ":detect_leaks=0";
    const std::string dskrm = std::string(PROGRAMS_DIR) + "/dskrm";
    write_file(image, mixed_image());
    ASSERT_EQ(run_program("/usr/bin/env", {no_leak_check, "/usr/bin/strace", "-f", "-o", log, "-e",
                                           "trace=close", dskrm, image, "*"})
                  .status,
              0);
    int closes = 0;
    for (char c : read_file(log)) {
        closes += c == '\n';
    }
    closes -= 1;  // the line of the exit
    ASSERT_GE(closes, 2);
    write_file(image, mixed_image());

    run_result result = run_program(
        "/usr/bin/env",
        {no_leak_check, "/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
         "inject=close:error=EIO:when=" + std::to_string(closes - 1), dskrm, image, "*"});

    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.errors,
              "dskrm: " + image + ": cannot write the directory: Input/output error\n");
    EXPECT_TRUE(same_image(read_file(image), mixed_image()));
}

TEST(DskrmArguments, UsageHelpVersionAndErrors) {
    temp_dir dir;
    const std::string image = dir / "disk.odi";
    write_file(image, mixed_image());
    const std::string usage = "usage: dskrm [-f] <ODI_filename> PATTERN...\n";
    struct argument_case {
        std::vector<std::string> args;
        std::string output;
        std::string errors;
        int status;
    };
    const std::vector<argument_case> cases = {
        {{}, "", usage, 13},
        {{image}, "", usage, 13},  // no pattern: nothing to erase is never meant
        {{"-f", image}, "", usage, 13},
        {{"-h"}, usage, "", 0},
        {{"--help"}, usage, "", 0},
        {{"--version"}, "dskrm (odi-tools) 1.1.0\n", "", 0},
        {{dir / "none.odi", "*"},
         "",
         "dskrm: " + (dir / "none.odi") + ": No such file or directory\n",
         13},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        run_result result = run_tool("dskrm", c.args);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.status, c.status);
    }
    run_result unknown = run_tool("dskrm", {"-x", image, "*"});
    EXPECT_EQ(unknown.status, 13);
    EXPECT_NE(unknown.errors.find(usage), std::string::npos) << unknown.errors;
    EXPECT_FALSE(file_exists(dir / "none.odi"));
    EXPECT_TRUE(same_image(read_file(image), mixed_image()));
}

// cpmrm erases the same way: after removing the same files both images are byte-identical,
// and fsck.cpm finds the result clean.
TEST(DskrmCpmtools, ErasesAsCpmrmDoes) {
    if (run_program("/bin/sh",
                    {"-c", "command -v cpmcp && command -v cpmrm && command -v fsck.cpm"})
            .status != 0) {
        GTEST_SKIP() << "cpmtools is not installed";
    }
    temp_dir dir;
    fs::copy_file(DISKDEFS_PATH, dir / "diskdefs");
    auto cpm = [&](const std::string& tool, std::vector<std::string> args) {
        args.insert(args.begin(), {"-f", "orion"});
        return run_program(tool, args, {.directory = dir.path()});
    };
    format_image(dir, dir / "filled.odi");
    const std::pair<const char*, size_t> files[] = {
        {"0:readme.txt", 1000}, {"0:noext", 3},         {"3:big.bin", 600000},
        {"3:readme.txt", 200},  {"15:data.dat", 16384}, {"15:small.b", 5},
    };
    for (const auto& [target, size] : files) {
        write_file(dir / "source", bytes(size, static_cast<uint8_t>(size)));
        ASSERT_EQ(cpm("cpmcp", {"filled.odi", "source", target}).status, 0) << target;
    }
    struct pair_case {
        std::vector<std::string> ours;
        std::vector<std::string> theirs;
    };
    const std::vector<pair_case> cases = {
        {{"3:big.bin"}, {"3:big.bin"}},
        {{"0:readme.txt"}, {"0:readme.txt"}},
        {{"15:*"}, {"15:*"}},
        {{"noext", "3:readme.txt"}, {"0:noext", "3:readme.txt"}},
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.ours));
        fs::copy_file(dir / "filled.odi", dir / "ours.odi", fs::copy_options::overwrite_existing);
        fs::copy_file(dir / "filled.odi", dir / "theirs.odi", fs::copy_options::overwrite_existing);
        std::vector<std::string> ours = c.ours;
        ours.insert(ours.begin(), "ours.odi");
        std::vector<std::string> theirs = c.theirs;
        theirs.insert(theirs.begin(), "theirs.odi");

        ASSERT_EQ(run_tool("dskrm", ours, {.directory = dir.path()}).status, 0);
        run_result cpmrm = cpm("cpmrm", theirs);
        ASSERT_EQ(cpmrm.status, 0) << cpmrm.errors;

        EXPECT_TRUE(same_image(read_file(dir / "ours.odi"), read_file(dir / "theirs.odi")));
        run_result check = cpm("fsck.cpm", {"-n", "ours.odi"});
        EXPECT_EQ(check.status, 0) << check.output << check.errors;
    }
}

}  // namespace

// dskrm takes its image first, dskput last: a file that is no image is never written to.
TEST(Dskrm, AFileThatIsNoImageIsLeftAlone) {
    temp_dir dir;
    bytes text(30000, 'n');
    write_file(dir / "notes.dat", text);
    write_file(dir / "short.odi", bytes(DIRECTORY_END - 1, FREE_MARK));
    run_result result = run_tool("dskrm", {"-f", "notes.dat", "*"}, {.directory = dir.path()});
    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.errors, "dskrm: notes.dat: not an image\n");
    EXPECT_TRUE(read_file(dir / "notes.dat") == text);
    result = run_tool("dskrm", {"short.odi", "*"}, {.directory = dir.path()});
    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.errors,
              "dskrm: short.odi: not an image (24575 bytes, shorter than its directory's end)\n");
}
