// dsk_init as a user runs it: messages, exit statuses and the bytes of the image it makes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

#include <filesystem>

#include "image_compare.h"
#include "image_format/image_format.h"
#include "program_runner.h"

using namespace odi;

namespace {

const std::string USAGE = "USE: dsk_init <ODI_filename> <system_filename>\n";
const std::string FORMATTED = "formatting...\nWritting system\nDone.\n";

// A wrong count did nothing it was asked, so it fails; only a lone request for help or the
// version succeeds. None of them touches a file.
TEST(DskInitArguments, CountsAndLoneRequests) {
    struct argument_case {
        std::vector<std::string> args;
        int status;
        std::string output;
    };
    const std::string usage = dsk_init_banner() + USAGE;
    const std::vector<argument_case> cases = {
        {{}, 13, usage},
        {{"image.odi"}, 13, usage},
        {{"image.odi", "system.bin", "extra"}, 13, usage},
        {{"-h"}, 0, usage},
        {{"--help"}, 0, usage},
        {{"--version"}, 0, "dsk_init (odi-tools) 1.1.0\n"},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        temp_dir dir;
        run_result result = run_dsk_init(c.args, {.directory = dir.path()});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, "");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(DskInit, MakesAnEmptyImageFromTheSystemFilesFirstTrackPair) {
    temp_dir dir;
    // A longer system file passes; only its first 20,480 bytes are used.
    bytes system = system_file_bytes(30000, 0xC3);
    write_file(dir / "system.bin", system);
    // An existing, longer file is emptied first.
    write_file(dir / "disk.odi", bytes(IMAGE_SIZE + 5000, 0x11));

    run_result result = run_dsk_init({dir / "disk.odi", dir / "system.bin"});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, dsk_init_banner() + FORMATTED);
    EXPECT_EQ(result.errors, "");
    bytes image = read_file(dir / "disk.odi");
    ASSERT_EQ(image.size(), IMAGE_SIZE);
    EXPECT_TRUE(same_image(image, formatted_image(system)));
    EXPECT_EQ(image[SYSTEM_AREA_SIZE], FREE_MARK);  // first byte of entry 0
}

// Every failure before the image is created leaves an existing image exactly as it was.
TEST(DskInit, EarlyFailuresLeaveTheImageUntouched) {
    struct failure_case {
        const char* why;
        std::optional<bytes> system;  // absent: no file at all
        bool system_is_directory;
        std::optional<std::string> answer;
        std::string expected;  // after the banner; SYS stands for the system file's name
    };
    const std::vector<failure_case> cases = {
        {"missing system file", std::nullopt, false, std::nullopt, "SYS open error !\n"},
        {"one byte short", system_file_bytes(20479, 0xC3), false, std::nullopt,
         "SYS wrong size - expect 20480, read 20479 !\n"},
        {"empty system file", bytes{}, false, std::nullopt,
         "SYS wrong size - expect 20480, read 0 !\n"},
        {"directory as system file: its read fails", std::nullopt, true, std::nullopt,
         "SYS wrong size - expect 20480, read -1 !\n"},
        {"no system signature, answer n", system_file_bytes(20480, 0x00), false, "n",
         "Warning ! Possible SYS no system file, continue (Y/N) ?\n"},
        {"no system signature, answer Esc", system_file_bytes(20480, 0x00), false, "\x1b",
         "Warning ! Possible SYS no system file, continue (Y/N) ?\n"},
        {"no system signature, Enter is not Y", system_file_bytes(20480, 0x00), false, "\ny",
         "Warning ! Possible SYS no system file, continue (Y/N) ?\n"},
        {"no system signature, no answer at all", system_file_bytes(20480, 0x00), false, "",
         "Warning ! Possible SYS no system file, continue (Y/N) ?\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.why);
        temp_dir dir;
        std::string system = dir / "system.bin";
        if (c.system) {
            write_file(system, *c.system);
        }
        if (c.system_is_directory) {
            std::filesystem::create_directory(system);
        }
        bytes old_image = system_file_bytes(1000, 0x42);
        write_file(dir / "disk.odi", old_image);

        run_result result = run_dsk_init({dir / "disk.odi", system}, {.input = c.answer});

        std::string expected = c.expected;
        expected.replace(expected.find("SYS"), 3, system);
        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.output, dsk_init_banner() + expected);
        EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), old_image));
    }
}

TEST(DskInit, EitherCaseOfYContinuesFromAPipe) {
    for (const char* answer : {"y", "Y"}) {
        temp_dir dir;
        bytes system = system_file_bytes(SYSTEM_AREA_SIZE, 0x00);
        write_file(dir / "system.bin", system);

        run_result result = run_dsk_init({dir / "disk.odi", dir / "system.bin"}, {.input = answer});

        EXPECT_EQ(result.status, 0) << answer;
        EXPECT_EQ(result.output, dsk_init_banner() + "Warning ! Possible " + (dir / "system.bin") +
                                     " no system file, continue (Y/N) ?\n" + FORMATTED);
        EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), formatted_image(system))) << answer;
    }
}

// From a pipe in pieces, or from a FIFO whose writer comes after dsk_init has opened it.
TEST(DskInit, SystemFileFromAPipeDeliveredInPieces) {
    if (testing_windows_programs()) {
        GTEST_SKIP() << "Windows has neither /dev/stdin nor FIFOs to name a pipe by";
    }
    const std::string in_pieces = "(head -c 7000 system.bin; sleep 0.2; tail -c +7001 system.bin)";
    const std::vector<std::string> scripts = {
        in_pieces + " | " + DSK_INIT_PATH + " disk.odi /dev/stdin",
        "mkfifo fifo || exit 1; (sleep 0.2; " + in_pieces + " > fifo) & " + DSK_INIT_PATH +
            " disk.odi fifo",
    };
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        temp_dir dir;
        bytes system = system_file_bytes(SYSTEM_AREA_SIZE, 0xC3);
        write_file(dir / "system.bin", system);

        run_result result =
            run_program("timeout", {"10", "/bin/sh", "-c", script + "; s=$?; wait; exit $s"},
                        {.directory = dir.path()});

        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, dsk_init_banner() + FORMATTED);
        EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), formatted_image(system)));
    }
}

TEST(DskInit, ImageThatCannotBeCreated) {
    temp_dir dir;
    write_file(dir / "system.bin", system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
    std::string image = dir / "no-such-folder/disk.odi";

    run_result result = run_dsk_init({image, dir / "system.bin"});

    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.output, dsk_init_banner() + "formatting...\n" + image + " create error !\n");
}

// Only a regular file or a block device can hold an image. Anything else is refused at once,
// before a byte is written: a FIFO would otherwise wait for a reader for ever.
TEST(DskInit, ImagesThatAreNoDiskAreRefused) {
    temp_dir dir;
    write_file(dir / "system.bin", system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

    // Windows has its null device by a name of its own, and no FIFO.
    std::vector<std::string> images = {"/dev/full", "/dev/null", dir / "fifo"};
    if (testing_windows_programs()) {
        images = {"NUL"};
    }
    for (const std::string& image : images) {
        SCOPED_TRACE(image);
        run_result result =
            run_program("timeout", {"10", DSK_INIT_PATH, image, dir / "system.bin"});
        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.output, dsk_init_banner() + "formatting...\n" + image +
                                     " is not a file or disk device !\n");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

// A write that fails is never reported as success, and leaves no half image behind: its old
// contents are gone already, and a later make must not take it for a made one.
TEST(DskInit, FailedWritesLeaveNoHalfImage) {
    struct write_case {
        const char* why;
        bool old_image;
        bool default_file_size_signal;
        bool through_link = false;  // the image name is a symbolic link to real.odi
    };
    const std::vector<write_case> cases = {
        {"file-size limit, its signal ignored", false, false},
        {"file-size limit, its signal at the default", false, true},
        {"file-size limit over an old image", true, true},
        {"file-size limit over an old image through a symbolic link", true, false, true},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.default_file_size_signal &&
            linux_only_row(c.why, "Windows has no SIGXFSZ; under wine it ends the emulator")) {
            continue;
        }
        if (c.through_link && linux_only_row(c.why, "the test makes its link with a POSIX call")) {
            continue;
        }
        temp_dir dir;
        write_file(dir / "system.bin", system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
        std::string image = dir / "disk.odi";
        std::string real = c.through_link ? dir / "real.odi" : image;
        if (c.old_image) {
            write_file(real, bytes(50000, 0x42));
        }
        if (c.through_link) {
            ASSERT_EQ(symlink("real.odi", image.c_str()), 0);
        }

        // The fill stops part-way when the file may grow no further.
        run_result result = run_dsk_init(
            {image, dir / "system.bin"},
            {.file_size_limit = 100 * 512, .default_file_size_signal = c.default_file_size_signal});

        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.output,
                  dsk_init_banner() + "formatting...\n" + image + " write error !\n");
        // No half image, under either name.
        EXPECT_FALSE(file_exists(real));
        EXPECT_FALSE(file_exists(image));
    }
}

// A new image that cannot be locked is not left behind empty.
TEST(DskInit, ANewImageThatCannotBeLockedIsRemoved) {
    if (!file_exists("/usr/bin/strace")) {
        GTEST_SKIP() << "strace is not installed: no lock can be made to fail";
    }
    if (testing_windows_programs()) {
        GTEST_SKIP() << "strace would fail wine's own calls, not the program's";
    }
    temp_dir dir;
    write_file(dir / "system.bin", system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
    // A sanitized build's leak check cannot run under a tracer.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    run_result result =
        run_program("/usr/bin/env",
                    {"ASAN_OPTIONS=" + std::string(sanitizer_options ? sanitizer_options : "") +
                         ":detect_leaks=0",
                     "/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "inject=flock:error=EIO",
                     DSK_INIT_PATH, "disk.odi", "system.bin"},
                    {.directory = dir.path()});
    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.output, dsk_init_banner() + "formatting...\ndisk.odi create error !\n");
    EXPECT_FALSE(file_exists(dir / "disk.odi"));
}

}  // namespace
