// Images made before dskput replaced a file of its name: copies of one name, an interleaving of
// two, fragments, closing entries and extents stored out of order, built entry by entry, and
// what each reader makes of them by the system's own lookup: the host files dskget writes and
// their bytes, what dskls lists, what dskcheck says, and what fsck.cpm says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "directory_fixture.h"
#include "image_compare.h"
#include "program_runner.h"

using namespace odi;

namespace {

namespace fs = std::filesystem;

// An entry of user 0 named A.DAT unless told otherwise.
fixture_entry entry(uint32_t index, uint8_t extent, uint8_t records, std::vector<uint16_t> blocks,
                    const char* name_ext = "A       DAT") {
    return {index, 0, name_ext, extent, 0, 0, records, std::move(blocks)};
}

std::vector<uint16_t> blocks_from(uint16_t first, uint16_t count) {
    std::vector<uint16_t> blocks;
    for (uint16_t b = 0; b < count; ++b) {
        blocks.push_back(static_cast<uint16_t>(first + b));
    }
    return blocks;
}

// Every data block holds bytes of its own, so a file's bytes name the blocks they came from.
uint8_t block_byte(uint16_t block, uint32_t at) {
    return static_cast<uint8_t>(block * 31 + at + at / 251);
}

bytes image_of(const std::vector<fixture_entry>& entries) {
    bytes image = image_with(entries);
    for (uint16_t block = FIRST_DATA_BLOCK; block <= LAST_BLOCK; ++block) {
        for (uint32_t at = 0; at < BLOCK_SIZE; ++at) {
            image[block_offset(block) + at] = block_byte(block, at);
        }
    }
    return image;
}

// A host file as the rule reads it: these blocks in order, cut to `size` bytes.
struct host_file {
    std::string name;
    std::vector<uint16_t> blocks;
    uint32_t size;
};

bytes bytes_of(const host_file& file) {
    bytes contents;
    for (uint16_t block : file.blocks) {
        for (uint32_t at = 0; at < BLOCK_SIZE && contents.size() < file.size; ++at) {
            contents.push_back(block_byte(block, at));
        }
    }
    return contents;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

size_t lines_in(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string same_name(uint32_t entry, uint32_t first) {
    return "entry " + std::to_string(entry) + " (A.DAT): same name as the file at entry " +
           std::to_string(first) + " (A.DAT); the system reads only the first\n";
}

struct fixture_case {
    const char* why;
    std::vector<fixture_entry> entries;
    std::vector<host_file> files;  // what dskget writes
    std::string dskget_errors;     // with status 13 when any
    std::string listing;           // dskls -l, before its summary
    std::string check_lines;       // dskcheck, before its summary
    bool fsck_rejects;
};

TEST(SameName, ImagesMadeBeforeReadAsTheSystemReadsThem) {
    const std::vector<fixture_case> cases = {
        // 16,120 bytes put, then 16,554: 126 records in eight blocks and dskput's closing
        // entry, then 128 records and 2 more. Each copy keeps its own entries.
        {"a name put twice",
         [] {
             auto entries = chain_entries({0, 1}, 0, "A       DAT", 126, 2, false);
             auto second = chain_entries({2, 3}, 0, "A       DAT", 130, 10, false);
             entries.insert(entries.end(), second.begin(), second.end());
             return entries;
         }(),
         {{"a.dat", blocks_from(2, 8), 126 * 128}, {"a-2.dat", blocks_from(10, 9), 130 * 128}},
         "",
         "  16128   8 --- A.DAT\n  16640   9 --- A.DAT\n",
         same_name(2, 0),
         true},
        // 14,336 and 100 bytes as D.DAT, 16,484 as C.DAT, D.DAT erased, 16,484 more as C.DAT:
        // the new copy takes the freed entries, before the old one, and is the one read.
        {"a copy put again into the entries of an erased file",
         {entry(0, 0, 128, blocks_from(2, 8), "C       DAT"), entry(1, 1, 1, {19}, "C       DAT"),
          entry(2, 0, 128, blocks_from(10, 8), "C       DAT"), entry(3, 1, 1, {18}, "C       DAT")},
         {{"c.dat", {2, 3, 4, 5, 6, 7, 8, 9, 19}, 129 * 128},
          {"c-2.dat", blocks_from(10, 9), 129 * 128}},
         "",
         "  16512   9 --- C.DAT\n  16512   9 --- C.DAT\n",
         "entry 2 (C.DAT): same name as the file at entry 0 (C.DAT); the system reads only the "
         "first\n",
         true},
        // The new copy's extent 0 lies first, the old copy's extents 1 and 2 before the new
        // extent 1: the system reads a mix of both.
        {"an interleaving read as a mix",
         {entry(0, 0, 128, blocks_from(30, 8)), entry(1, 0, 128, blocks_from(2, 8)),
          entry(2, 1, 128, blocks_from(10, 8)), entry(3, 2, 16, {18}), entry(4, 1, 16, {38})},
         {{"a.dat",
           {30, 31, 32, 33, 34, 35, 36, 37, 10, 11, 12, 13, 14, 15, 16, 17, 18},
           272 * 128},
          {"a-2.dat", {2, 3, 4, 5, 6, 7, 8, 9, 38}, 144 * 128}},
         "",
         "  34816  17 --- A.DAT\n  18432   9 --- A.DAT\n",
         same_name(1, 0),
         true},
        // The closing entry of copy 1 lies past copy 2's extent 1: it is the first empty one.
        {"a closing entry after another copy's real extent",
         {entry(0, 0, 126, blocks_from(2, 8)), entry(1, 0, 128, blocks_from(10, 8)),
          entry(2, 1, 2, {18}), entry(3, 1, 0, {})},
         {{"a.dat", blocks_from(2, 8), 126 * 128}, {"a-2.dat", blocks_from(10, 9), 130 * 128}},
         "",
         "  16128   8 --- A.DAT\n  16640   9 --- A.DAT\n",
         same_name(1, 0),
         true},
        // A file that grew into an entry freed before its extent 0.
        {"an extent stored before its extent 0",
         {entry(0, 1, 16, {20}), entry(5, 0, 128, blocks_from(2, 8))},
         {{"a.dat", {2, 3, 4, 5, 6, 7, 8, 9, 20}, 144 * 128}},
         "",
         "  18432   9 --- A.DAT\n",
         "",
         false},
        {"a lost extent: the file and its fragment are not written",
         {entry(0, 0, 128, blocks_from(2, 8), "B       DAT"), entry(1, 2, 16, {10}, "B       DAT"),
          entry(2, 0, 16, {11}, "C       DAT")},
         {{"c.dat", {11}, 2048}},
         "dskget: B.DAT: extent 1 is missing\n"
         "dskget: B.DAT: fragment at entry 1 (from extent 2) belongs to no file\n",
         "  16384   8 --- B.DAT\n   2048   1 --- C.DAT\n",
         "entry 1 (B.DAT): extent 1 missing before extent 2\n",
         false},
        // The system's file ends at a short entry; what follows is never read.
        {"an extent after a short entry",
         {entry(0, 0, 16, {2}), entry(1, 1, 16, {3})},
         {{"a.dat", {2}, 2048}},
         "dskget: A.DAT: fragment at entry 1 (from extent 1) belongs to no file\n",
         "   2048   1 --- A.DAT\n",
         "entry 0 (A.DAT): extent 0 holds 16 records, not 128, but is not the last\n",
         false},
        {"a fragment without any extent 0",
         {entry(0, 1, 128, blocks_from(2, 8)), entry(1, 2, 16, {10})},
         {},
         "dskget: A.DAT: fragment at entry 0 (from extent 1) belongs to no file\n",
         "",
         "entry 0 (A.DAT): extent 0 missing before extent 1\n",
         false},
    };
    temp_dir dir;
    fs::copy_file(DISKDEFS_PATH, dir / "diskdefs");
    bool have_fsck = run_program("/bin/sh", {"-c", "command -v fsck.cpm"}).status == 0;
    for (const fixture_case& c : cases) {
        SCOPED_TRACE(c.why);
        bytes image = image_of(c.entries);
        write_file(dir / "disk.odi", image);
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");

        run_result got = run_tool("dskget", {"-C", "out", "disk.odi"}, {.directory = dir.path()});
        EXPECT_EQ(got.errors, c.dskget_errors);
        EXPECT_EQ(got.status, c.dskget_errors.empty() ? 0 : 13);
        std::set<std::string> expected_names;
        for (const host_file& file : c.files) {
            expected_names.insert(file.name);
            if (file_exists(dir / ("out/" + file.name))) {
                EXPECT_TRUE(same_file_bytes(read_file(dir / ("out/" + file.name)), bytes_of(file)))
                    << file.name;
            }
        }
        EXPECT_EQ(names_in(dir / "out"), expected_names);

        run_result listed = run_tool("dskls", {"-l", "disk.odi"}, {.directory = dir.path()});
        size_t files = lines_in(c.listing);
        std::string summary = std::to_string(files) + (files == 1 ? " file, " : " files, ");
        EXPECT_EQ(listed.output.substr(0, c.listing.size() + summary.size()), c.listing + summary);
        EXPECT_EQ(listed.status, 0);

        run_result checked = run_tool("dskcheck", {"disk.odi"}, {.directory = dir.path()});
        size_t problems = lines_in(c.check_lines);
        std::string verdict = problems == 0   ? "clean"
                              : problems == 1 ? "1 problem"
                                              : std::to_string(problems) + " problems";
        EXPECT_EQ(checked.output, c.check_lines + "disk.odi: " + verdict + "\n");
        EXPECT_EQ(checked.status, problems == 0 ? 0 : 13);

        if (have_fsck) {
            int fsck = run_program("fsck.cpm", {"-f", "orion", "-n", "disk.odi"},
                                   {.directory = dir.path()})
                           .status;
            EXPECT_EQ(fsck != 0, c.fsck_rejects) << "fsck.cpm status " << fsck;
        }
        EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), image));
    }
}

// Erasing a name leaves none of its entries: every copy, and every fragment, as the system's
// own erase does; the other files stay.
TEST(SameName, DskrmErasesEveryCopyAndFragmentOfAName) {
    temp_dir dir;
    const std::vector<fixture_entry> entries = {
        entry(0, 0, 16, {2}), entry(1, 0, 16, {3}, "C       DAT"), entry(2, 1, 16, {4}),
        entry(3, 0, 128, blocks_from(5, 8)), entry(4, 3, 16, {13})};
    bytes image = image_of(entries);
    write_file(dir / "disk.odi", image);

    run_result removed = run_tool("dskrm", {"disk.odi", "a.dat"}, {.directory = dir.path()});

    EXPECT_EQ(removed.status, 0) << removed.errors;
    for (uint32_t index : {0u, 2u, 3u, 4u}) {
        entry_bytes(image, index)[STATUS_OFFSET] = FREE_MARK;
    }
    EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), image));
    EXPECT_EQ(run_tool("dskcheck", {"disk.odi"}, {.directory = dir.path()}).output,
              "disk.odi: clean\n");
}

// A fragment is no file to list or to copy out: a pattern that finds only one lists nothing, and
// -c gives the system's file of the name, telling its fragments.
TEST(SameName, PatternsFindNoFragmentAsAFile) {
    temp_dir dir;
    const std::vector<fixture_entry> entries = {
        entry(0, 1, 128, blocks_from(2, 8)),  // A.DAT: extents 1 and 2, no extent 0
        entry(1, 2, 16, {10}),
        entry(2, 0, 16, {11}, "C       DAT"),  // C.DAT, and an extent after its short end
        entry(3, 1, 16, {12}, "C       DAT"),
        entry(4, 0, 128, blocks_from(13, 8), "B       DAT"),  // B.DAT lost its extent 1
        entry(5, 2, 16, {21}, "B       DAT")};
    bytes image = image_of(entries);
    write_file(dir / "disk.odi", image);
    const std::string fragment_of_a =
        "dskget: A.DAT: fragment at entry 0 (from extent 1) belongs to no file\n";
    const std::string fragment_of_c =
        "dskget: C.DAT: fragment at entry 3 (from extent 1) belongs to no file\n";
    auto text_bytes = [](const std::string& text) { return bytes(text.begin(), text.end()); };
    struct pattern_case {
        std::string program;
        std::vector<std::string> args;
        bytes output;
        std::string errors;
    };
    const std::vector<pattern_case> cases = {
        {"dskls", {"disk.odi", "a.dat"}, {}, "dskls: a.dat: no such file\n"},
        {"dskls", {"disk.odi", "?.dat"}, text_bytes("C.DAT\nB.DAT\n"), ""},
        {"dskget", {"-c", "disk.odi", "a.dat"}, {}, fragment_of_a},
        {"dskget", {"-c", "disk.odi", "c.dat"}, bytes_of({"", {11}, 2048}), fragment_of_c},
        {"dskget", {"-c", "disk.odi", "b.dat"}, {}, "dskget: B.DAT: extent 1 is missing\n"},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.program + " " + ::testing::PrintToString(c.args));
        run_result result = run_tool(c.program, c.args, {.directory = dir.path()});
        EXPECT_TRUE(same_file_bytes(bytes(result.output.begin(), result.output.end()), c.output));
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.status, c.errors.empty() ? 0 : 13);
    }
    EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), image));
}

}  // namespace
