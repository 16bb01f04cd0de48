// Runs started together on one image, as `make -j` starts them: each waits for the one before
// it, and none loses another's work.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "image_compare.h"
#include "image_format/directory.h"
#include "image_format/image_format.h"
#include "program_runner.h"

using namespace odi;

namespace {

struct program_call {
    std::string program;
    std::vector<std::string> args;
};

// Starts every call at once in `directory` (the children wait at a gate that opens when all
// are forked), standard streams on /dev/null, and returns their exit statuses (-1: a signal).
std::vector<int> run_together(const std::vector<program_call>& calls,
                              const std::filesystem::path& directory) {
    int gate[2];
    EXPECT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (const program_call& call : calls) {
        std::vector<char*> argv = {const_cast<char*>(call.program.c_str())};
        for (const std::string& arg : call.args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        pid_t child = fork();
        if (child == 0) {
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) < 0) {
            }
            int null_device = open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2; ++fd) {
                dup2(null_device, fd);
            }
            if (chdir(directory.c_str()) != 0) {
                _exit(127);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        children.push_back(child);
    }
    close(gate[0]);
    close(gate[1]);  // every child reads the end of the gate at once
    std::vector<int> statuses;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return statuses;
}

bytes file_bytes(size_t size, uint8_t seed) {
    bytes contents(size);
    for (size_t i = 0; i < size; ++i) {
        contents[i] = static_cast<uint8_t>(seed * 17 + i * 31 + i / 1021);
    }
    return contents;
}

// A file as a CP/M reader takes it out of the image: its entries' records, block by block.
bytes read_back(const bytes& image, const file_chain& file) {
    bytes contents;
    for (uint32_t k = 0; k < file.entry_count; ++k) {
        const uint8_t* entry = image.data() + SYSTEM_AREA_SIZE + file.entries[k] * DIR_ENTRY_SIZE;
        size_t left = size_t{entry_records(entry)} * RECORD_SIZE;
        for (uint32_t slot = 0; left > 0 && slot < BLOCKS_PER_ENTRY; ++slot) {
            size_t begin = block_offset(entry_block(entry, slot));
            size_t size = std::min<size_t>(left, BLOCK_SIZE);
            contents.insert(contents.end(), image.begin() + begin, image.begin() + begin + size);
            left -= size;
        }
    }
    return contents;
}

bytes as_records(bytes data) {
    data.resize((data.size() + RECORD_SIZE - 1) / RECORD_SIZE * RECORD_SIZE, CPM_EOF);
    return data;
}

TEST(ParallelRuns, TwentyFourDskputRunsLeaveTwentyFourWholeFiles) {
    // Empty, partial records and blocks, whole entries, and sources of several read chunks:
    // 310 of the 388 data blocks and 56 of the 128 entries in all.
    const std::vector<size_t> sizes = {0,     1,     127,   128,    2047,  2048,  2049,   16383,
                                       16384, 16385, 30000, 65536,  65537, 70000, 100000, 4000,
                                       9000,  12345, 20000, 131073, 5555,  777,   40000,  1};
    temp_dir dir;
    bytes fresh = format_image(dir, dir / "disk.odi");
    std::vector<program_call> calls;
    for (size_t k = 0; k < sizes.size(); ++k) {
        std::string name = "f" + std::to_string(k) + ".bin";
        write_file(dir / name, file_bytes(sizes[k], static_cast<uint8_t>(k)));
        calls.push_back({DSKPUT_PATH, {name, "disk.odi"}});
    }

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(dir / "disk.odi", fresh);
        std::vector<int> statuses = run_together(calls, dir.path());

        bytes image = read_file(dir / "disk.odi");
        auto catalog = std::make_unique<directory_catalog>();
        decode_directory(image.data() + SYSTEM_AREA_SIZE, catalog.get());
        for (uint32_t p = 0; p < catalog->problem_count; ++p) {
            ADD_FAILURE() << "problem " << static_cast<int>(catalog->problems[p].kind)
                          << " at entry " << static_cast<int>(catalog->problems[p].entry);
        }
        EXPECT_EQ(catalog->file_count, sizes.size());
        EXPECT_EQ(image.size(), IMAGE_SIZE);
        for (size_t k = 0; k < sizes.size(); ++k) {
            SCOPED_TRACE("f" + std::to_string(k) + ".bin");
            EXPECT_EQ(statuses[k], 0);
            std::string shown_name = "F" + std::to_string(k) + ".BIN";
            const file_chain* found = nullptr;
            for (uint32_t f = 0; f < catalog->file_count; ++f) {
                char shown[SHOWN_NAME_SIZE];
                format_shown_name(catalog->files[f], shown, false);
                if (shown_name == shown) {
                    EXPECT_EQ(found, nullptr) << "listed twice";
                    found = &catalog->files[f];
                }
            }
            ASSERT_NE(found, nullptr) << "lost";
            EXPECT_TRUE(same_file_bytes(read_back(image, *found),
                                        as_records(file_bytes(sizes[k], static_cast<uint8_t>(k)))));
        }
    }
}

// dsk_init and dskput started together on an image holding old files: either dskput went first
// and dsk_init emptied the image after it, or dsk_init went first and the file is alone on a
// fresh image. Never old entries over emptied blocks, never a half of either.
TEST(ParallelRuns, DskInitAndDskputEndWithOneWholeResult) {
    temp_dir dir;
    bytes system = system_file_bytes(SYSTEM_AREA_SIZE, 0xC3);
    write_file(dir / "system.bin", system);
    write_file(dir / "new.bin", file_bytes(40000, 9));
    write_file(dir / "old.bin", file_bytes(60000, 5));
    bytes fresh = format_image(dir, dir / "disk.odi");
    ASSERT_EQ(run_dskput({"new.bin", "disk.odi"}, {.directory = dir.path()}).status, 0);
    const bytes file_on_fresh = read_file(dir / "disk.odi");
    write_file(dir / "disk.odi", fresh);
    ASSERT_EQ(run_dskput({"old.bin", "disk.odi"}, {.directory = dir.path()}).status, 0);
    ASSERT_EQ(run_dskput({"old.bin", "disk.odi"}, {.directory = dir.path()}).status, 0);
    const bytes old_files = read_file(dir / "disk.odi");

    const std::vector<program_call> calls = {
        {DSK_INIT_PATH, {"disk.odi", "system.bin"}},
        {DSKPUT_PATH, {"new.bin", "disk.odi"}},
    };
    int emptied_last = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_file(dir / "disk.odi", old_files);
        EXPECT_EQ(run_together(calls, dir.path()), (std::vector<int>{0, 0}));
        bytes image = read_file(dir / "disk.odi");
        if (image == fresh) {
            ++emptied_last;
        } else {
            EXPECT_TRUE(same_image(image, file_on_fresh));
        }
    }
    RecordProperty("dsk_init_last", emptied_last);
}

}  // namespace
