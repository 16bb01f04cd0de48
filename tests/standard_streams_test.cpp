// Runs started with their standard streams closed, or writing into a pipe that nobody reads:
// neither changes a run's status or a byte of its image.
#include <gtest/gtest.h>

#include "image_compare.h"
#include "image_format/image_format.h"
#include "program_runner.h"

using namespace odi;

namespace {

struct program_case {
    const char* name;
    std::string command;  // run in the working directory, where lay_out puts its files
    const char* image;
};

void lay_out(const temp_dir& dir, const bytes& fresh) {
    write_file(dir / "system.bin", system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
    write_file(dir / "big.bin", bytes(300000, 0x5C));
    write_file(dir / "disk.odi", fresh);
    write_file(dir / "short.odi", bytes(fresh.begin(), fresh.begin() + DIRECTORY_END - 1));
}

TEST(StandardStreams, ClosedOrUnreadStreamsChangeNothing) {
    temp_dir dir;
    const bytes fresh = format_image(dir, dir / "fresh.odi");
    const std::vector<program_case> programs = {
        {"dsk_init", std::string(DSK_INIT_PATH) + " disk.odi system.bin", "disk.odi"},
        {"dskput", std::string(DSKPUT_PATH) + " big.bin disk.odi", "disk.odi"},
        // Its message goes out while the image is still open.
        {"dskput that fails", std::string(DSKPUT_PATH) + " big.bin short.odi", "short.odi"},
    };
    // Closed streams must not become the image or the source; a reader that has gone must not
    // kill a run half way or change its status.
    const std::vector<std::string> endings = {
        " <&- >&-",
        " <&- >&- 2>&-",
        " | (exec true); exit ${PIPESTATUS[0]}",
    };
    for (const program_case& program : programs) {
        lay_out(dir, fresh);
        const int status =
            run_program("/bin/sh", {"-c", program.command}, {.directory = dir.path()}).status;
        const bytes expected = read_file(dir / program.image);
        for (const std::string& ending : endings) {
            SCOPED_TRACE(std::string(program.name) + ending);
            // Wine, a Linux process, hands a closed descriptor to the next file it opens itself,
            // image or source, before the program can see that a stream is missing.
            if (ending.find("&-") != std::string::npos &&
                linux_only_row(program.name + ending,
                               "wine gives closed streams to its own files")) {
                continue;
            }
            // A pipe's reader may be gone before or after the first write: a few rounds see both.
            for (int round = 0; round < 10; ++round) {
                lay_out(dir, fresh);
                run_result result = run_program("/bin/bash", {"-c", program.command + ending},
                                                {.directory = dir.path()});
                EXPECT_EQ(result.status, status) << "signal " << result.term_signal;
                EXPECT_TRUE(same_image(read_file(dir / program.image), expected));
            }
        }
    }
}

}  // namespace
