// dsk_init as a user runs it: messages, exit statuses and the bytes of the image it makes.
#include <gtest/gtest.h>

#include <filesystem>

#include "image_format/image_format.h"
#include "program_runner.h"

namespace {

// Compared byte for byte with the program's output, so a change to its wording must be made here
// too.
const std::string USAGE = "USE: dsk_init <ODI_filename> <system_filename>\n";
// The whole output of a successful run after the banner, spelling included. Runs that fail while
// making the image stop after its first line.
const std::string FORMATTED = "formatting...\nWritting system\nDone.\n";

// Too few and too many arguments end alike, with status 0 rather than the 13 of a failed run. The
// directory starts empty, so any file the run created there would show.
TEST(DskInitArguments, WrongCountPrintsUsageAndTouchesNothing) {
    const std::vector<std::vector<std::string>> calls = {
        {},
        {"image.odi"},
        {"image.odi", "system.bin", "extra"},
    };
    for (const auto& args : calls) {
        temp_dir dir;
        run_result result = run_dsk_init(args, {.directory = dir.path()});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, dsk_init_banner() + USAGE);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << args.size() << " arguments";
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
    // Stops the test on a wrong length, because the last check indexes into the image. It also
    // catches an old file that was overwritten without being cut, which would be 5,000 bytes too
    // long.
    ASSERT_EQ(image.size(), IMAGE_SIZE);
    EXPECT_TRUE(image == formatted_image(system));
    // Looks at one raw byte, so the start of the directory is checked without relying on
    // formatted_image.
    EXPECT_EQ(image[SYSTEM_AREA_SIZE], FREE_MARK);  // first byte of entry 0
}

// Every failure before the image is created leaves an existing image exactly as it was.
TEST(DskInit, EarlyFailuresLeaveTheImageUntouched) {
    struct failure_case {
        const char* why;
        std::optional<bytes> system;  // absent: no file at all
        // Puts a directory at the system file's path: it can be opened but not read, which is
        // where the -1 in the message comes from.
        bool system_is_directory;
        // Handed to the run as its input. It is absent in rows that fail before the question is
        // asked, while an empty string is the row where the question gets no answer.
        std::optional<std::string> answer;
        std::string expected;  // after the banner; SYS stands for the system file's name
    };
    // The size rows use 20,480 as the exact minimum, and the message repeats the count that was
    // read. The signature rows have the right size but start from 0x00 instead of 0xC3, so they
    // reach the question. In the "\ny" row the first key decides, and the y after it does not
    // count.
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
        // Its 1,000 bytes match no formatted image in length, so emptying, refilling or partly
        // overwriting the file would all be noticed.
        bytes old_image = system_file_bytes(1000, 0x42);
        write_file(dir / "disk.odi", old_image);

        run_result result = run_dsk_init({dir / "disk.odi", system}, {.input = c.answer});

        std::string expected = c.expected;
        // Replaces only the first "SYS", and each expected text holds just one; the lower-case
        // "system" does not match. The real path is known only now, since each case has its own
        // directory.
        expected.replace(expected.find("SYS"), 3, system);
        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.output, dsk_init_banner() + expected);
        EXPECT_TRUE(read_file(dir / "disk.odi") == old_image);
    }
}

// The answer is a single character without a newline, so the run must act on the key alone. The
// image then holds the system bytes as given, even without the signature.
TEST(DskInit, EitherCaseOfYContinuesFromAPipe) {
    for (const char* answer : {"y", "Y"}) {
        temp_dir dir;
        bytes system = system_file_bytes(SYSTEM_AREA_SIZE, 0x00);
        write_file(dir / "system.bin", system);

        run_result result = run_dsk_init({dir / "disk.odi", dir / "system.bin"}, {.input = answer});

        EXPECT_EQ(result.status, 0) << answer;
        EXPECT_EQ(result.output, dsk_init_banner() + "Warning ! Possible " + (dir / "system.bin") +
                                     " no system file, continue (Y/N) ?\n" + FORMATTED);
        EXPECT_TRUE(read_file(dir / "disk.odi") == formatted_image(system)) << answer;
    }
}

TEST(DskInit, SystemFileFromAPipeDeliveredInPieces) {
    temp_dir dir;
    bytes system = system_file_bytes(SYSTEM_AREA_SIZE, 0xC3);
    write_file(dir / "system.bin", system);
    // The pause makes the first read return at most 7,000 bytes, so the program has to keep
    // reading until it has all 20,480. tail counts from 1, so +7001 continues exactly where head
    // stopped. The pipeline's status is that of its last command, dsk_init.
    std::string script = "(head -c 7000 system.bin; sleep 0.2; tail -c +7001 system.bin) | " +
                         std::string(DSK_INIT_PATH) + " disk.odi /dev/stdin";

    run_result result = run_program("/bin/sh", {"-c", script}, {.directory = dir.path()});

    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, dsk_init_banner() + FORMATTED);
    EXPECT_TRUE(read_file(dir / "disk.odi") == formatted_image(system));
}

// The system file is good, so the run gets as far as "formatting..." before the missing folder
// stops it; the message names the image path as it was given.
TEST(DskInit, ImageThatCannotBeCreated) {
    temp_dir dir;
    write_file(dir / "system.bin", system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
    std::string image = dir / "no-such-folder/disk.odi";

    run_result result = run_dsk_init({image, dir / "system.bin"});

    EXPECT_EQ(result.status, 13);
    EXPECT_EQ(result.output, dsk_init_banner() + "formatting...\n" + image + " create error !\n");
}

// A write that fails is never reported as success: no "Done.", status 13.
TEST(DskInit, FailedWritesAreReported) {
    temp_dir dir;
    write_file(dir / "system.bin", system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));

    // This device opens normally but refuses every write for lack of space, so the expected
    // message is the write error and not the create error.
    run_result full_device = run_dsk_init({"/dev/full", dir / "system.bin"});
    EXPECT_EQ(full_device.status, 13);
    EXPECT_EQ(full_device.output, dsk_init_banner() + "formatting...\n/dev/full write error !\n");

    // The fill stops part-way when the file may grow no further.
    std::string image = dir / "disk.odi";
    // The limit lies beyond the 20,480-byte system area, so some writes can succeed first.
    // "Writting system" is not expected, because the run must end during the fill that comes
    // before it.
    run_result size_limit = run_dsk_init({image, dir / "system.bin"}, {.file_size_limit = 100000});
    EXPECT_EQ(size_limit.status, 13);
    EXPECT_EQ(size_limit.output,
              dsk_init_banner() + "formatting...\n" + image + " write error !\n");
}

}  // namespace
