// dskput as a user runs it: the chains it writes, byte for byte, and the image kept as it was by
// every run that fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "image_compare.h"
#include "image_format/image_format.h"
#include "program_runner.h"
#include "raw_entry.h"

using namespace odi;

namespace {

constexpr uint8_t CPM_EOF = 0x1A;
const std::string DISK_FULL = "Disk full !\a\n";

bytes file_bytes(size_t size, uint8_t seed) {
    bytes contents(size);
    for (size_t i = 0; i < size; ++i) {
        contents[i] = static_cast<uint8_t>(seed + i * 31 + i / 2048);
    }
    return contents;
}

// One expected entry of a chain: its records and its run of consecutive blocks.
struct entry_expect {
    uint8_t records;
    uint16_t first_block;
    uint16_t block_count;
};

// `image` with a chain added at `first_index` on: entries in consecutive slots, the file's bytes
// in the listed blocks, the last block filled up with CP/M end-of-file marks.
bytes with_chain(bytes image, uint32_t first_index, const char* name_ext, const bytes& data,
                 const std::vector<entry_expect>& chain) {
    size_t piece = 0;
    for (size_t k = 0; k < chain.size(); ++k) {
        fixture_entry entry{static_cast<uint32_t>(first_index + k),
                            USED_STATUS,
                            name_ext,
                            static_cast<uint8_t>(k),
                            0,
                            0,
                            chain[k].records,
                            {}};
        for (uint16_t b = 0; b < chain[k].block_count; ++b, ++piece) {
            uint16_t block = chain[k].first_block + b;
            entry.blocks.push_back(block);
            uint8_t* target = image.data() + SYSTEM_AREA_SIZE + block * BLOCK_SIZE;
            size_t begin = piece * BLOCK_SIZE;
            size_t size = std::min<size_t>(BLOCK_SIZE, data.size() - begin);
            std::memcpy(target, data.data() + begin, size);
            std::memset(target + size, CPM_EOF, BLOCK_SIZE - size);
        }
        set_entry(image, entry);
    }
    EXPECT_EQ(piece * BLOCK_SIZE >= data.size(), true) << "the chain must hold the whole file";
    return image;
}

// A directory entry in use that lists the given blocks.
void use_entry(bytes& image, uint32_t index, const std::vector<uint16_t>& blocks) {
    set_entry(image, {index, USED_STATUS, "OLD     DAT", static_cast<uint8_t>(index), 0, 0,
                      static_cast<uint8_t>(blocks.size() * RECORDS_PER_BLOCK), blocks});
}

bytes head(const bytes& image, size_t size) {
    return bytes(image.begin(), image.begin() + std::min(size, image.size()));
}

std::vector<entry_expect> full_entries(uint16_t count) {
    std::vector<entry_expect> chain;
    for (uint16_t k = 0; k < count; ++k) {
        chain.push_back({128, static_cast<uint16_t>(FIRST_DATA_BLOCK + 8 * k), 8});
    }
    return chain;
}

// A wrong count did nothing it was asked, so it fails; only a lone request for help or the
// version succeeds.
TEST(DskputArguments, CountsAndLoneRequests) {
    struct argument_case {
        std::vector<std::string> args;
        int status;
        std::string output;
    };
    const std::string usage = dskput_banner() + "USE: dskput <file_to_copy> <ODI_filename>\n";
    const std::vector<argument_case> cases = {
        {{}, 13, usage},
        {{"a"}, 13, usage},
        {{"a", "b", "c"}, 13, usage},
        {{"a", "b", "c", "d"}, 13, usage},
        {{"-h"}, 0, usage},
        {{"--help"}, 0, usage},
        {{"--version"}, 0, "dskput (odi-tools) 1.1.0\n"},
        {{"--version", "a", "b"}, 13, usage},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        temp_dir dir;
        run_result result = run_dskput(c.args, {.directory = dir.path()});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, "");
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// Output that was the whole request must arrive: help or the version on a full device fails.
TEST(DskputArguments, LoneRequestsThatCannotBeWrittenFail) {
    for (const char* program : {DSKPUT_PATH, DSK_INIT_PATH}) {
        for (const char* request : {"-h", "--help", "--version"}) {
            SCOPED_TRACE(std::string(program) + " " + request);
            run_result result = run_program(
                "/bin/sh", {"-c", std::string(program) + " " + request + " > /dev/full"});
            EXPECT_EQ(result.status, 13);
        }
    }
}

// Only a file or a disk device holds a directory to add to.
TEST(Dskput, ImagesThatAreNoFileAreRefused) {
    temp_dir dir;
    write_file(dir / "file.txt", file_bytes(10, 0));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Windows has its null device by a name of its own, and no FIFO.
    std::vector<std::string> images = {"/dev/null", dir / "fifo", dir.path().string()};
    if (testing_windows_programs()) {
        images = {"NUL", dir.path().string()};
    }
    for (const std::string& image : images) {
        SCOPED_TRACE(image);
        run_result result = run_dskput({dir / "file.txt", image});
        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.output, dskput_banner() + image + " image open error !\n");
    }
}

TEST(Dskput, FileSizesGiveTheirChainsByteForByte) {
    struct size_case {
        size_t size;
        std::vector<entry_expect> chain;
    };
    std::vector<entry_expect> large = full_entries(36);
    large.push_back({80, 290, 5});  // 293 blocks in all, numbers 2 to 294
    const std::vector<size_case> cases = {
        {0, {{0, 0, 0}}},
        {1, {{1, 2, 1}}},
        {2048, {{16, 2, 1}}},
        {2049, {{17, 2, 2}}},
        // A whole number of full entries ends with an empty one.
        {16384, {{128, 2, 8}, {0, 0, 0}}},
        {16385, {{128, 2, 8}, {1, 10, 1}}},
        // Past a read chunk's worth, and extents counted past 31 with no mask.
        {600000, large},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.size);
        temp_dir dir;
        bytes fresh = format_image(dir, dir / "disk.odi");
        bytes data = file_bytes(c.size, 0x40);
        write_file(dir / "prog.com", data);

        run_result result = run_dskput({dir / "prog.com", dir / "disk.odi"});

        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, dskput_banner());
        EXPECT_TRUE(same_image(read_file(dir / "disk.odi"),
                               with_chain(fresh, 0, "PROG    COM", data, c.chain)));
    }
}

TEST(Dskput, PathsNameTheFileByItsOwnName) {
    struct path_case {
        std::string path;  // relative to the working directory
        const char* name_ext;
    };
    const std::vector<path_case> cases = {
        {"C:\\WORK\\readme.txt", "README  TXT"},  // one host file name with backslashes in it
        {"a.b.c", "A.B     C  "},
        {"AB\xC3\xA9"
         "CD.txt",
         "AB      TXT"},  // cut at the first byte of 0x80 or above
        {"sub.dir/noext", "NOEXT      "},
        {"longer-name.text", "LONGER-NTEX"},
        {std::string(60, 'd') + "/" + std::string(60, 'e') + "/last.bas", "LAST    BAS"},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.path.find('\\') != std::string::npos &&
            linux_only_row(c.path, "a name with backslashes is a path on Windows")) {
            continue;
        }
        temp_dir dir;
        bytes fresh = format_image(dir, dir / "disk.odi");
        std::filesystem::create_directories((dir.path() / c.path).parent_path());
        bytes data = file_bytes(100, 1);
        write_file(dir / c.path, data);

        run_result result = run_dskput({c.path, "disk.odi"}, {.directory = dir.path()});

        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(same_image(read_file(dir / "disk.odi"),
                               with_chain(fresh, 0, c.name_ext, data, {{1, 2, 1}})));
    }
}

TEST(Dskput, LaterFilesFollowEarlierOnes) {
    temp_dir dir;
    bytes image = format_image(dir, dir / "disk.odi");
    bytes first = file_bytes(20000, 7);
    bytes second = file_bytes(3000, 9);
    write_file(dir / "first.bin", first);
    write_file(dir / "second.txt", second);

    for (const char* name : {"first.bin", "second.txt", "first.bin"}) {
        EXPECT_EQ(run_dskput({dir / name, dir / "disk.odi"}).status, 0) << name;
    }

    image = with_chain(image, 0, "FIRST   BIN", first, {{128, 2, 8}, {29, 10, 2}});
    image = with_chain(image, 2, "SECOND  TXT", second, {{24, 12, 2}});
    // The same file again replaces the first copy: its entries are reused, its blocks are not.
    image = with_chain(image, 0, "FIRST   BIN", first, {{128, 14, 8}, {29, 22, 2}});
    EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), image));
}

TEST(Dskput, FreeBlocksBetweenUsedOnesAreFilledInOrder) {
    temp_dir dir;
    bytes image = format_image(dir, dir / "disk.odi");
    use_entry(image, 0, {2, 3, 5, 8});
    use_entry(image, 2, {10});
    write_file(dir / "disk.odi", image);
    bytes data = file_bytes(5 * BLOCK_SIZE, 3);
    write_file(dir / "gaps.bin", data);

    ASSERT_EQ(run_dskput({dir / "gaps.bin", dir / "disk.odi"}).status, 0);

    bytes expected = image;
    std::vector<uint16_t> blocks = {4, 6, 7, 9, 11};
    set_entry(expected, {1, USED_STATUS, "GAPS    BIN", 0, 0, 0, 80, blocks});
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::memcpy(expected.data() + SYSTEM_AREA_SIZE + blocks[i] * BLOCK_SIZE,
                    data.data() + i * BLOCK_SIZE, BLOCK_SIZE);
    }
    EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), expected));
}

TEST(Dskput, FileThatFillsTheLastFreeBlocksExactly) {
    temp_dir dir;
    bytes image = format_image(dir, dir / "disk.odi");
    for (uint16_t k = 0; k < 48; ++k) {  // blocks 2 to 385 in use, 386 to 389 free
        std::vector<uint16_t> blocks;
        for (uint16_t b = 0; b < 8; ++b) {
            blocks.push_back(static_cast<uint16_t>(2 + 8 * k + b));
        }
        use_entry(image, k, blocks);
    }
    write_file(dir / "disk.odi", image);
    bytes data = file_bytes(4 * BLOCK_SIZE - 100, 5);
    write_file(dir / "tail.bin", data);

    ASSERT_EQ(run_dskput({dir / "tail.bin", dir / "disk.odi"}).status, 0);
    EXPECT_TRUE(same_image(read_file(dir / "disk.odi"),
                           with_chain(image, 48, "TAIL    BIN", data, {{64, 386, 4}})));
}

// Runs that fail keep the directory and the length of the image as they were; only blocks that
// were free may have been written.
TEST(Dskput, FailuresKeepTheDirectoryAndTheLength) {
    struct failure_case {
        const char* why;
        bytes image;
        size_t source_size;
        std::string expected;  // after the banner
        std::optional<rlim_t> file_size_limit;
        bool default_file_size_signal = false;  // as `ulimit -f` leaves it
    };
    temp_dir dir;
    bytes fresh = format_image(dir, dir / "fresh.odi");

    bytes full_directory = fresh;
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        use_entry(full_directory, index, {});
    }
    bytes two_free_entries = full_directory;
    std::memset(two_free_entries.data() + SYSTEM_AREA_SIZE + 126 * DIR_ENTRY_SIZE, FREE_MARK,
                2 * DIR_ENTRY_SIZE);
    bytes four_free_blocks = fresh;
    for (uint16_t k = 0; k < 48; ++k) {
        std::vector<uint16_t> blocks;
        for (uint16_t b = 0; b < 8; ++b) {
            blocks.push_back(static_cast<uint16_t>(2 + 8 * k + b));
        }
        use_entry(four_free_blocks, k, blocks);
    }
    // System area and directory only: data blocks would lengthen the file.
    bytes no_data_blocks = head(fresh, SYSTEM_AREA_SIZE + DIR_SIZE);
    bytes five_free_entries_no_blocks = head(full_directory, SYSTEM_AREA_SIZE + DIR_SIZE);
    std::memset(five_free_entries_no_blocks.data() + SYSTEM_AREA_SIZE, FREE_MARK,
                5 * DIR_ENTRY_SIZE);

    const std::string image = dir / "disk.odi";
    const std::string not_an_image = image + " is not an .ODI image !\n";
    const std::vector<failure_case> cases = {
        {"full directory", full_directory, 10, DISK_FULL, {}},
        {"full directory, empty file", full_directory, 0, DISK_FULL, {}},
        {"directory full in mid-chain", two_free_entries, 40000, DISK_FULL, {}},
        {"directory full in mid-chain, past one read chunk",
         two_free_entries,
         200000,
         DISK_FULL,
         {}},
        // The first 64 KiB have gone out and lengthened the image when the entries run out.
        {"directory full after the image has grown",
         five_free_entries_no_blocks,
         50 * BLOCK_SIZE,
         DISK_FULL,
         {}},
        {"blocks run out", four_free_blocks, 5 * BLOCK_SIZE, DISK_FULL, {}},
        // Part of a directory is no directory: such an image is never written to.
        {"image shorter than the system area", head(fresh, 10000), 10, not_an_image, {}},
        {"image ends inside directory block 0",
         head(fresh, SYSTEM_AREA_SIZE + 1500),
         0,
         not_an_image,
         {}},
        {"image one byte short of its directory",
         head(fresh, DIRECTORY_END - 1),
         10,
         not_an_image,
         {}},
        {"data block write fails", no_data_blocks, 5000, image + " image write error !\n",
         SYSTEM_AREA_SIZE + DIR_SIZE},
        // A file-size limit is a write error like any other, not a silent death.
        {"file-size limit with its signal at the default", head(fresh, 30000), 100000,
         image + " image write error !\n", 30720, true},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.default_file_size_signal &&
            linux_only_row(c.why, "Windows has no SIGXFSZ; under wine it ends the emulator")) {
            continue;
        }
        write_file(image, c.image);
        write_file(dir / "source.bin", file_bytes(c.source_size, 2));

        run_result result = run_dskput({dir / "source.bin", image},
                                       {.file_size_limit = c.file_size_limit,
                                        .default_file_size_signal = c.default_file_size_signal});

        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.output, dskput_banner() + c.expected);
        bytes after = read_file(image);
        EXPECT_EQ(after.size(), c.image.size());
        EXPECT_TRUE(same_image(head(after, DIRECTORY_END), head(c.image, DIRECTORY_END)));
    }
}

TEST(Dskput, SourceAndImageThatCannotBeUsed) {
    temp_dir dir;
    bytes fresh = format_image(dir, dir / "disk.odi");
    std::filesystem::create_directory(dir / "folder");
    write_file(dir / "file.txt", file_bytes(10, 0));

    run_result missing_source = run_dskput({dir / "nothing.txt", dir / "disk.odi"});
    EXPECT_EQ(missing_source.status, 13);
    EXPECT_EQ(missing_source.output,
              dskput_banner() + (dir / "nothing.txt") + " file open error !\n");

    run_result folder_source = run_dskput({dir / "folder", dir / "disk.odi"});
    EXPECT_EQ(folder_source.status, 13);
    EXPECT_EQ(folder_source.output, dskput_banner() + (dir / "folder") + " file read error !\n");

    run_result missing_image = run_dskput({dir / "file.txt", dir / "none.odi"});
    EXPECT_EQ(missing_image.status, 13);
    EXPECT_EQ(missing_image.output, dskput_banner() + (dir / "none.odi") + " image open error !\n");
    EXPECT_FALSE(file_exists(dir / "none.odi"));

    EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), fresh));
}

// Copying an image onto itself would read the blocks it writes: refused by any name of the file.
TEST(Dskput, ImageAsItsOwnSourceIsRefused) {
    temp_dir dir;
    bytes image = format_image(dir, dir / "s.odi");
    use_entry(image, 0, {2, 3});
    write_file(dir / "s.odi", image);
    std::filesystem::create_hard_link(dir / "s.odi", dir / "hard.odi");
    std::filesystem::create_symlink("s.odi", dir / "soft.odi");

    for (const char* source : {"s.odi", "hard.odi", "soft.odi", "./s.odi"}) {
        SCOPED_TRACE(source);
        run_result result = run_dskput({source, "s.odi"}, {.directory = dir.path()});
        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.output, dskput_banner() + source + " file is the image itself !\n");
        EXPECT_TRUE(same_image(read_file(dir / "s.odi"), image));
    }
}

// A source read from a pipe in pieces, or from a FIFO whose writer comes after dskput has
// opened it, gives what the same bytes from a file of the same name give.
TEST(Dskput, PipeDeliveringInPiecesGivesTheSameImageAsAFile) {
    if (testing_windows_programs()) {
        GTEST_SKIP() << "Windows has neither /dev/stdin nor FIFOs to name a pipe by";
    }
    const std::string in_pieces = "(head -c 3000 stdin; sleep 0.2; tail -c +3001 stdin)";
    const std::vector<std::string> scripts = {
        in_pieces + " | " + DSKPUT_PATH + " /dev/stdin from-pipe.odi",
        "mkdir fifo && mkfifo fifo/stdin || exit 1; (sleep 0.2; " + in_pieces +
            " > fifo/stdin) & " + DSKPUT_PATH + " fifo/stdin from-pipe.odi",
    };
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        temp_dir dir;
        format_image(dir, dir / "from-pipe.odi");
        std::filesystem::copy_file(dir / "from-pipe.odi", dir / "from-file.odi");
        write_file(dir / "stdin", file_bytes(9000, 4));

        run_result piped =
            run_program("timeout", {"10", "/bin/sh", "-c", script + "; s=$?; wait; exit $s"},
                        {.directory = dir.path()});
        run_result plain = run_dskput({dir / "stdin", dir / "from-file.odi"});

        EXPECT_EQ(piped.status, 0) << piped.output;
        EXPECT_EQ(plain.status, 0);
        EXPECT_TRUE(same_image(read_file(dir / "from-pipe.odi"), read_file(dir / "from-file.odi")));
    }
}

TEST(Dskput, ShortImageGrowsOnlyByTheBlocksItTakes) {
    temp_dir dir;
    bytes fresh = format_image(dir, dir / "fresh.odi");
    bytes image = head(fresh, SYSTEM_AREA_SIZE + DIR_SIZE);
    write_file(dir / "disk.odi", image);
    bytes data = file_bytes(5000, 6);
    write_file(dir / "small.dat", data);

    ASSERT_EQ(run_dskput({dir / "small.dat", dir / "disk.odi"}).status, 0);
    bytes expected = head(with_chain(fresh, 0, "SMALL   DAT", data, {{40, 2, 3}}),
                          SYSTEM_AREA_SIZE + 5 * BLOCK_SIZE);
    EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), expected));
}

}  // namespace

// A name put again replaces the old copy in the same run; what cannot be replaced, named or
// written into is refused with nothing changed.
TEST(Dskput, PuttingANameAgainAndWhatIsRefused) {
    temp_dir dir;
    const std::string image = dir / "disk.odi";
    bytes fresh = format_image(dir, image);
    write_file(dir / "notes.dat", bytes(30000, 'n'));  // text, not an image
    write_file(dir / "r2.txt", bytes(200, 'r'));
    write_file(dir / ".profile", bytes(10, 'p'));
    write_file(dir / "a*b.txt", bytes(10, 's'));
    write_file(dir / "\x01.txt", bytes(10, 'c'));
    write_file(dir / "prog.com", bytes(5000, 'o'));

    ASSERT_EQ(run_dskput({"prog.com", "disk.odi"}, {.directory = dir.path()}).status, 0);
    bytes new_version = file_bytes(40000, 3);
    write_file(dir / "prog.com", new_version);
    run_result again = run_dskput({"prog.com", "disk.odi"}, {.directory = dir.path()});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output, dskput_banner());
    // One file: the new bytes in the old copy's entry, blocks beyond the old copy's.
    bytes expected =
        with_chain(fresh, 0, "PROG    COM", new_version, {{128, 5, 8}, {128, 13, 8}, {57, 21, 4}});
    std::memcpy(expected.data() + block_offset(2), read_file(image).data() + block_offset(2),
                3 * BLOCK_SIZE);
    EXPECT_TRUE(same_image(read_file(image), expected));

    struct refusal {
        std::vector<std::string> args;
        std::string message;
        bool linux_only = false;  // Windows names hold no '*' and no control byte
    };
    const std::vector<refusal> refusals = {
        // The family's argument orders differ; a slip must not write into another file.
        {{"r2.txt", "notes.dat"}, "notes.dat is not an .ODI image !"},
        {{"disk.odi", "r2.txt"}, "r2.txt is not an .ODI image !"},
        {{".profile", "disk.odi"}, ".profile bad file name !"},
        {{"a*b.txt", "disk.odi"}, "a*b.txt bad file name !", true},
        {{"\x01.txt", "disk.odi"}, "\x01.txt bad file name !", true},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.message);
        if (r.linux_only &&
            linux_only_row(r.message, "Windows names hold no '*' or control byte")) {
            continue;
        }
        bytes notes = read_file(dir / "notes.dat");
        bytes r2 = read_file(dir / "r2.txt");
        bytes before = read_file(image);
        run_result result = run_dskput(r.args, {.directory = dir.path()});
        EXPECT_EQ(result.status, 13);
        EXPECT_EQ(result.output, dskput_banner() + r.message + "\n");
        EXPECT_TRUE(read_file(dir / "notes.dat") == notes);
        EXPECT_TRUE(read_file(dir / "r2.txt") == r2);
        EXPECT_TRUE(same_image(read_file(image), before));
    }

    // A read-only copy stays.
    bytes locked = read_file(image);
    locked[SYSTEM_AREA_SIZE + EXT_OFFSET] |= 0x80;
    write_file(image, locked);
    run_result refused = run_dskput({"prog.com", "disk.odi"}, {.directory = dir.path()});
    EXPECT_EQ(refused.status, 13);
    EXPECT_EQ(refused.output, dskput_banner() + "prog.com file is read only !\n");
    EXPECT_TRUE(same_image(read_file(image), locked));
}
