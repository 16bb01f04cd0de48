/*
 * Builds small directories from readable entry descriptions, runs them through decode_directory,
 * and checks the chains, problems, sizes and free space it finds; two further tests call the name
 * and attribute helpers directly on a hand-made file_chain. A table row's raw_entry list goes
 * through make_directory and decode into a catalog, which chains_of and problems_of flatten to
 * strings. Expected problems pass through the same problem_text as the found ones, so a mismatch
 * prints as two readable lists. The rows lean on the defaults of raw_entry and expected_problem
 * and state only what matters to the case.
 */
#include "directory.h"

#include <gtest/gtest.h>

#include "raw_entry.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace odi;

namespace {

// One entry of a fixture directory; the defaults make a one-block file A.TXT of user 0.
struct raw_entry {
    // Slot in the directory, and so the place in directory order that decides which entry a chain
    // takes first. It is the one field without a default. Rows name fields with designated
    // initialisers, which C++ accepts only in declaration order, so moving a field here breaks the
    // rows that use it.
    uint32_t index;
    const char* name_ext = "A       TXT";  // 11 bytes, as they lie on the disk
    // User number; 0 to 15 makes the entry part of a file. FREE_MARK makes it free, and other
    // values are reported as BAD_STATUS.
    uint8_t status = 0;
    // Low part of the extent number, which is this byte plus 32 times `high`: extent 1 with high 1
    // is extent 33. Values above 31 are accepted here as well, with high left at 0.
    uint8_t extent = 0;
    uint8_t high = 0;  // byte 14: extents in 32s
    // 16 records of 128 bytes are 2,048 bytes, exactly the one block listed below. The two
    // defaults agree, so an entry left at them raises neither block-count problem; a row that
    // changes one usually has to change the other.
    uint8_t records = 16;
    // A 0 in the list is an empty slot. Rows with several entries give each its own blocks, since
    // two entries left at block 2 would add a BLOCK_TWICE problem to what the row expects.
    std::vector<uint16_t> blocks = {2};
    uint8_t last_bytes = 0;  // byte 13
};

// Wraps the array so that make_directory can return it by value and decoded can hold it by
// assignment, which a bare array does not allow.
struct directory_bytes {
    uint8_t bytes[DIR_SIZE];
};

// Entries may be given in any order, because each one carries its own index; slots that no entry
// names stay free.
directory_bytes make_directory(const std::vector<raw_entry>& entries) {
    directory_bytes directory;
    // Filling all bytes with FREE_MARK gives each of the 128 entries a free status byte. Zeros
    // would instead make the unused slots look like files of user 0.
    std::memset(directory.bytes, FREE_MARK, DIR_SIZE);
    for (const raw_entry& e : entries) {
        set_directory_entry(directory.bytes, {e.index, e.status, e.name_ext, e.extent, e.high,
                                              e.last_bytes, e.records, e.blocks});
    }
    return directory;
}

// A full entry of extent `extent` listing blocks first..first+7.
raw_entry full_entry(uint32_t index, uint32_t extent, uint16_t first,
                     const char* name_ext = "A       TXT") {
    // Eight consecutive blocks starting at `first`: with first at 10 they are 10 to 17, so a
    // following entry can begin at 18 without a clash.
    std::vector<uint16_t> blocks;
    for (uint16_t b = 0; b < BLOCKS_PER_ENTRY; ++b) {
        blocks.push_back(static_cast<uint16_t>(first + b));
    }
    // `high` stays 0, so the whole extent number goes into the one extent byte. 128 records need
    // all eight blocks, and being full is what lets a chain go on to the next extent.
    return {.index = index,
            .name_ext = name_ext,
            .extent = static_cast<uint8_t>(extent),
            .records = 128,
            .blocks = blocks};
}

// Keeps the decoded bytes beside the catalog, in a single allocation owned by the caller of
// decode.
struct decoded {
    directory_bytes directory;
    directory_catalog catalog;
};

// The catalog is large: kept off the stack.
std::unique_ptr<decoded> decode(const std::vector<raw_entry>& entries,
                                int64_t image_length = IMAGE_SIZE) {
    // make_unique value-initialises the struct, so the catalog is all zeros before
    // decode_directory fills it.
    auto result = std::make_unique<decoded>();
    result->directory = make_directory(entries);
    decode_directory(result->directory.bytes, &result->catalog, image_length);
    return result;
}

// Chains as "first_extent:entry,entry,..." in listing order, with " lost N" for a file that lost
// extent N, easy to read in a failure.
std::vector<std::string> chains_of(const directory_catalog& catalog) {
    // One string per chain, in the order of catalog.files. Comparing whole vectors therefore
    // checks the number of chains and their order as well as their entries.
    std::vector<std::string> chains;
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        const file_chain& file = catalog.files[f];
        std::string text = std::to_string(file.first_extent) + ":";
        for (uint32_t k = 0; k < file.entry_count; ++k) {
            // The entries are uint8_t; to_string takes them as int and writes digits, where
            // appending them directly would add raw characters.
            text += (k ? "," : "") + std::to_string(file.entries[k]);
        }
        // 0 can mean "nothing lost" because a file always holds extent 0, so the lowest extent it
        // can lose is 1.
        if (file.lost_extent != 0) {
            text += " lost " + std::to_string(file.lost_extent);
        }
        chains.push_back(text);
    }
    return chains;
}

// Indexed by the numeric value of problem_kind, so the names must stand in the order of the enum.
const char* const KIND_NAMES[] = {
    "IMAGE_LENGTH",
    "BAD_STATUS",
    "NAME_CONTROL_CHARACTER",
    "NAME_FORBIDDEN_CHARACTER",
    "NAME_LOWER_CASE",
    "NAME_EMBEDDED_SPACE",
    "NAME_BLANK",
    "BLOCK_OUT_OF_RANGE",
    "BLOCK_TWICE",
    "BLOCK_PAST_END",
    "TOO_MANY_RECORDS",
    "LAST_RECORD_BYTES",
    "TOO_FEW_BLOCKS",
    "BLOCKS_PAST_RECORDS",
    "MISSING_EXTENT",
    "REPEATED_EXTENT",
    "SHORT_EXTENT",
    "SAME_NAME",
};
// Catches a kind added without its name, but only by count: two names in the wrong order still
// compile. As found and expected problems both read this table, such a swap would mislabel a
// failure without causing one.
static_assert(sizeof KIND_NAMES / sizeof KIND_NAMES[0] == PROBLEM_KIND_COUNT);

// A problem as "KIND entry value detail [other_entry]"; other_entry only where it means something.
std::string problem_text(problem_kind kind, uint32_t entry, uint32_t value, uint32_t detail,
                         uint32_t other_entry) {
    // File indices are left out of the text, so comparing these strings says nothing about `file`
    // and `other_file`; EntriesKnowTheirFilesAndProblemsTheirs checks those fields by themselves.
    std::string text = std::string(KIND_NAMES[static_cast<uint32_t>(kind)]) + " " +
                       std::to_string(entry) + " " + std::to_string(value) + " " +
                       std::to_string(detail);
    // These three kinds point back to an earlier entry. For the rest other_entry is ignored, so a
    // new kind that uses the field has to be added here or its value goes untested.
    if (kind == problem_kind::BLOCK_TWICE || kind == problem_kind::REPEATED_EXTENT ||
        kind == problem_kind::SAME_NAME) {
        text += " other " + std::to_string(other_entry);
    }
    return text;
}

// Keeps the catalog's order. The lists compared with this one must therefore name problems by
// ascending entry, with the image's length first, and in the decoder's own order within an entry.
std::vector<std::string> problems_of(const directory_catalog& catalog) {
    std::vector<std::string> problems;
    for (uint32_t p = 0; p < catalog.problem_count; ++p) {
        const directory_problem& problem = catalog.problems[p];
        problems.push_back(problem_text(problem.kind, problem.entry, problem.value, problem.detail,
                                        problem.other_entry));
    }
    return problems;
}

// A field left out is still compared, as 0: {SAME_NAME, 2} expects value 0, detail 0 and other
// entry 0. The exception is other_entry for the kinds where problem_text drops it.
struct expected_problem {
    problem_kind kind;
    uint32_t entry;
    uint32_t value = 0;
    uint32_t detail = 0;
    uint32_t other_entry = 0;
};

// The expected side of problems_of. An empty list gives an empty vector, which demands that the
// decoder found no problem at all.
std::vector<std::string> texts(const std::vector<expected_problem>& expected) {
    std::vector<std::string> problems;
    for (const expected_problem& p : expected) {
        problems.push_back(problem_text(p.kind, p.entry, p.value, p.detail, p.other_entry));
    }
    return problems;
}

using kind = problem_kind;

// Each row states both the chains and the complete problem list, so a change to how entries are
// joined also shows up in what is reported about them.
TEST(DirectoryChains, EntriesJoinTheirFiles) {
    struct chain_case {
        const char* why;
        std::vector<raw_entry> entries;
        // In the form of chains_of: "0:0,2" is a file made of entries 0 and 2, and "2:1" a
        // fragment that starts at extent 2 with entry 1.
        std::vector<std::string> chains;
        std::vector<expected_problem> problems;
    };
    // dskput's plain counts: 37 entries, extents 0 to 36 in the extent byte alone.
    std::vector<raw_entry> plain;
    // Entry k takes blocks 2 + 8k to 9 + 8k, so the last one, k = 35, ends at block 289 and the
    // closing entry can start at 290.
    for (uint32_t k = 0; k < 36; ++k) {
        plain.push_back(full_entry(k, k, static_cast<uint16_t>(2 + 8 * k)));
    }
    // 80 records are five blocks of 16, matching the five listed, so the row expects no problem.
    plain.push_back(
        {.index = 36, .extent = 36, .records = 80, .blocks = {290, 291, 292, 293, 294}});
    // Builds "0:0,1,...,36": one chain from extent 0 through all 37 entries in index order.
    std::string plain_chain = "0:";
    for (uint32_t k = 0; k < 37; ++k) {
        plain_chain += (k ? "," : "") + std::to_string(k);
    }
    // The standard numbering: extent 32 is extent byte 0 with byte 14 at 1.
    std::vector<raw_entry> standard;
    // These 32 entries fill blocks 2 to 257, and the two entries added after them go on from 258.
    for (uint32_t k = 0; k < 32; ++k) {
        standard.push_back(full_entry(k, k, static_cast<uint16_t>(2 + 8 * k)));
    }
    standard.push_back({.index = 32,
                        .extent = 0,
                        .high = 1,
                        .records = 128,
                        .blocks = {258, 259, 260, 261, 262, 263, 264, 265}});
    // Extent 1 + 32 * 1 = 33, the successor of the full extent 32 above. Read without byte 14 it
    // would be a second extent 1 and would fall out of the chain.
    standard.push_back({.index = 33, .extent = 1, .high = 1, .blocks = {266}});
    std::string standard_chain = "0:";
    // All 34 entries form one chain, so the step from extent 31 to 32 must not split it.
    for (uint32_t k = 0; k < 34; ++k) {
        standard_chain += (k ? "," : "") + std::to_string(k);
    }

    // Chains are listed by first entry, not in the order they are built. In the row on fragments
    // of one name, entries 0 to 3 hold extents 3, 1, 2 and 1. The lowest extent left is 1, at
    // entry 1; that entry is full, so extent 2 at entry 2 joins it, and being short ends the
    // chain. Entry 3 is then a chain of its own, and entry 0 the last one built, yet "3:0" is
    // listed first. Entry 0 gets no MISSING_EXTENT, because the chain ending at extent 2 is
    // reported as short instead.
    const std::vector<chain_case> cases = {
        {"a one-entry file", {{.index = 0}}, {"0:0"}, {}},
        {"plain extent counts above 31, as dskput writes them", plain, {plain_chain}, {}},
        {"standard numbering: extent byte plus 32 times byte 14", standard, {standard_chain}, {}},
        {"a name put twice is two copies; the second is a problem",
         {full_entry(0, 0, 2),
          {.index = 1, .extent = 1, .blocks = {10}},
          full_entry(2, 0, 11),
          {.index = 3, .extent = 1, .blocks = {19}}},
         {"0:0,1", "0:2,3"},
         {{kind::SAME_NAME, 2, 0, 0, 0}}},
        {"a third copy refers to the first",
         {{.index = 0}, {.index = 1, .blocks = {3}}, {.index = 2, .blocks = {4}}},
         {"0:0", "0:1", "0:2"},
         {{kind::SAME_NAME, 1, 0, 0, 0}, {kind::SAME_NAME, 2, 0, 0, 0}}},
        // Each extent of a copy is the first of its number left in directory order.
        {"interleaved chains of two copies of one name",
         {full_entry(0, 0, 2),
          full_entry(1, 0, 26),
          full_entry(2, 1, 10),
          full_entry(3, 1, 34),
          {.index = 4, .extent = 2, .blocks = {18}},
          {.index = 5, .extent = 2, .blocks = {42}}},
         {"0:0,2,4", "0:1,3,5"},
         {{kind::SAME_NAME, 1, 0, 0, 0}}},
        // A 16,384-byte file ends with an entry that holds no block.
        {"copies ending in empty entries",
         {full_entry(0, 0, 2),
          {.index = 1, .extent = 1, .records = 0, .blocks = {}},
          full_entry(2, 0, 10),
          {.index = 3, .extent = 1, .records = 0, .blocks = {}}},
         {"0:0,1", "0:2,3"},
         {{kind::SAME_NAME, 2, 0, 0, 0}}},
        {"a short entry ends its copy; the next copy takes the extent",
         {{.index = 0}, full_entry(1, 0, 3), {.index = 2, .extent = 1, .blocks = {11}}},
         {"0:0", "0:1,2"},
         {{kind::SAME_NAME, 1, 0, 0, 0}}},
        {"out of order: extent 1 at a lower index than extent 0",
         {{.index = 0, .extent = 1, .blocks = {10}}, full_entry(3, 0, 2)},
         {"0:3,0"},
         {}},
        {"attribute bits do not split a chain",
         {full_entry(0, 0, 2, "A       T\xD8T"), {.index = 1, .extent = 1, .blocks = {10}}},
         {"0:0,1"},
         {}},
        {"user areas and case keep names apart",
         {{.index = 0},
          {.index = 1, .status = 1, .blocks = {3}},
          {.index = 2, .name_ext = "B       TXT", .blocks = {4}},
          {.index = 3, .name_ext = "b       TXT", .blocks = {5}}},
         {"0:0", "0:1", "0:2", "0:3"},
         {{kind::NAME_LOWER_CASE, 3, 'b'}}},
        {"a missing extent splits the chain",
         {full_entry(0, 0, 2), {.index = 1, .extent = 2, .blocks = {20}}},
         {"0:0 lost 1", "2:1"},
         {{kind::MISSING_EXTENT, 1, 1, 2}}},
        {"several missing extents: the gap from the first",
         {full_entry(0, 0, 2), {.index = 1, .extent = 4, .blocks = {20}}},
         {"0:0 lost 1", "4:1"},
         {{kind::MISSING_EXTENT, 1, 1, 4}}},
        {"no extent 0 at all",
         {full_entry(0, 1, 2), {.index = 1, .extent = 2, .blocks = {20}}},
         {"1:0,1"},
         {{kind::MISSING_EXTENT, 0, 0, 1}}},
        {"a repeated extent is a fragment of its own; the chain goes on past it",
         {full_entry(0, 0, 2),
          full_entry(1, 1, 10),
          {.index = 2, .extent = 1, .blocks = {18}},
          {.index = 3, .extent = 2, .blocks = {19}}},
         {"0:0,1,3", "1:2"},
         {{kind::REPEATED_EXTENT, 2, 1, 0, 1}}},
        {"an extent after a short entry is a fragment",
         {{.index = 0, .records = 16}, {.index = 1, .extent = 1, .blocks = {10}}},
         {"0:0", "1:1"},
         {{kind::SHORT_EXTENT, 0, 16, 0}}},
        // A file put again after a gap was left: its extent 0 lies before the old one's, and
        // the system reads the new extent 0 with the old extent 1.
        {"the system reads a mix of two copies",
         {full_entry(0, 0, 26), full_entry(1, 0, 2), full_entry(2, 1, 10), full_entry(3, 1, 34)},
         {"0:0,2", "0:1,3"},
         {{kind::SAME_NAME, 1, 0, 0, 0}}},
        // 16,120 bytes put, then 16,554: 126 records in eight blocks and a closing entry, then
        // 128 records and 2 more. The closing entry is copy 1's, as directory order says.
        {"a closing entry and another copy's real extent",
         {{.index = 0, .records = 126, .blocks = {2, 3, 4, 5, 6, 7, 8, 9}},
          {.index = 1, .extent = 1, .records = 0, .blocks = {}},
          full_entry(2, 0, 10),
          {.index = 3, .extent = 1, .records = 2, .blocks = {18}}},
         {"0:0,1", "0:2,3"},
         {{kind::SAME_NAME, 2, 0, 0, 0}}},
        {"a closing entry after another copy's real extent",
         {{.index = 0, .records = 126, .blocks = {2, 3, 4, 5, 6, 7, 8, 9}},
          full_entry(1, 0, 10),
          {.index = 2, .extent = 1, .records = 2, .blocks = {18}},
          {.index = 3, .extent = 1, .records = 0, .blocks = {}}},
         {"0:0,3", "0:1,2"},
         {{kind::SAME_NAME, 1, 0, 0, 0}}},
        // After a full entry any entry of the next extent is taken, an empty one too: copy 1
        // ends at copy 2's closing entry, and its own extent 1 is left over.
        {"a full entry takes another copy's closing entry",
         {full_entry(0, 0, 2),
          {.index = 1, .records = 126, .blocks = {10, 11, 12, 13, 14, 15, 16, 17}},
          {.index = 2, .extent = 1, .records = 0, .blocks = {}},
          {.index = 3, .extent = 1, .records = 2, .blocks = {18}}},
         {"0:0,2", "0:1", "1:3"},
         {{kind::SAME_NAME, 1, 0, 0, 0}, {kind::REPEATED_EXTENT, 3, 1, 0, 2}}},
        {"an eighth slot without an empty entry after it ends the file",
         {{.index = 0, .records = 126, .blocks = {2, 3, 4, 5, 6, 7, 8, 9}}},
         {"0:0"},
         {}},
        {"fragments of one name: each from the lowest extent left",
         {{.index = 0, .extent = 3, .blocks = {2}},
          full_entry(1, 1, 10),
          {.index = 2, .extent = 2, .blocks = {3}},
          {.index = 3, .extent = 1, .blocks = {4}}},
         {"3:0", "1:1,2", "1:3"},
         {{kind::MISSING_EXTENT, 1, 0, 1},
          {kind::SHORT_EXTENT, 2, 16, 2},
          {kind::REPEATED_EXTENT, 3, 1, 0, 1}}},
        {"entries of other statuses are no file",
         {{.index = 0, .status = 0x20}, {.index = 1, .status = 16, .blocks = {3}}},
         {},
         {{kind::BAD_STATUS, 0, 0x20}, {kind::BAD_STATUS, 1, 16}}},
    };
    for (const chain_case& c : cases) {
        // Adds the row's description to any failure below, which would otherwise show only the
        // shared line.
        SCOPED_TRACE(c.why);
        auto result = decode(c.entries);
        // EXPECT rather than ASSERT, so a wrong chain list still shows the problems that go with
        // it and the later rows still run.
        EXPECT_EQ(chains_of(result->catalog), c.chains);
        EXPECT_EQ(problems_of(result->catalog), texts(c.problems));
    }
}

// Leaves gaps between the indices used (0, 1, 5, 7), so that a file's index differs from its
// entry's index and a mix-up of the two cannot pass.
TEST(DirectoryChains, EntriesKnowTheirFilesAndProblemsTheirs) {
    // Entry 0 is no file. Entry 1 is file 0, entry 5 is file 1 and lists block 2 again, and entry
    // 7 repeats the name of entry 1, which makes it file 2, a second copy.
    auto result = decode({{.index = 0, .status = 0x21},
                          {.index = 1, .blocks = {2}},
                          {.index = 5, .name_ext = "B       TXT", .blocks = {2}},
                          {.index = 7, .blocks = {3}}});
    const directory_catalog& catalog = result->catalog;
    ASSERT_EQ(catalog.file_count, 3u);
    // An entry with a bad status is in use but belongs to no file, so it shares NO_FILE_INDEX with
    // the free entry 2 checked below.
    EXPECT_EQ(catalog.file_of_entry[0], NO_FILE_INDEX);
    EXPECT_EQ(catalog.file_of_entry[1], 0);
    EXPECT_EQ(catalog.file_of_entry[5], 1);
    EXPECT_EQ(catalog.file_of_entry[7], 2);
    EXPECT_EQ(catalog.file_of_entry[2], NO_FILE_INDEX);
    // ASSERT, because the lines after it index problems[0] to problems[2] and mean something only
    // if exactly these three were found.
    ASSERT_EQ(problems_of(catalog), texts({{kind::BAD_STATUS, 0, 0x21},
                                           {kind::BLOCK_TWICE, 5, 2, 0, 1},
                                           {kind::SAME_NAME, 7, 0, 0, 1}}));
    EXPECT_EQ(catalog.problems[0].file, NO_FILE_INDEX);
    EXPECT_EQ(catalog.problems[1].file, 1);
    // The file of entry 1, which listed block 2 first.
    EXPECT_EQ(catalog.problems[1].other_file, 0);
    EXPECT_EQ(catalog.problems[2].file, 2);
    // Copy 1 of the name, which starts at entry 1; a second copy refers to a file index as well as
    // to an entry.
    EXPECT_EQ(catalog.problems[2].other_file, 0);
}

// Checks size and block count only. Some rows, such as the one with 200 records, are also faulty
// directories, and their problems are not looked at here.
TEST(DirectoryChains, SizesCountRecordsLessTheLastRecordsUnusedBytes) {
    struct size_case {
        const char* why;
        std::vector<raw_entry> entries;
        uint32_t size;
        uint32_t block_count;
    };
    // When byte 13 is 1 to 127, the last record counts for that many bytes and the others for 128:
    // 8 records with 0x68 (104) give 7 * 128 + 104 = 1,000. With 0, or 128 and above, the last
    // record is whole. In the two-entry row there are 128 + 10 = 138 records, so 137 whole ones
    // plus 5 bytes make 17,541; the 77 in the first entry is ignored. With no records the size
    // stays 0, whatever byte 13 holds.
    const std::vector<size_case> cases = {
        {"whole records (dskput's 0)", {{.index = 0, .records = 1}}, 128, 1},
        {"cpmcp's 1,000-byte file: 0x68 bytes of the 8th record",
         {{.index = 0, .records = 8, .last_bytes = 0x68}},
         1000,
         1},
        {"one byte of the last record", {{.index = 0, .records = 8, .last_bytes = 1}}, 897, 1},
        {"127 bytes of it", {{.index = 0, .records = 8, .last_bytes = 127}}, 1023, 1},
        {"128 and above mean nothing", {{.index = 0, .records = 8, .last_bytes = 128}}, 1024, 1},
        {"an empty file", {{.index = 0, .records = 0, .blocks = {}, .last_bytes = 50}}, 0, 0},
        {"only the last entry's byte 13 counts",
         {{.index = 0, .records = 128, .blocks = {2, 3, 4, 5, 6, 7, 8, 9}, .last_bytes = 77},
          {.index = 1, .extent = 1, .records = 10, .blocks = {10}, .last_bytes = 5}},
         137 * 128 + 5,
         9},
        {"a records byte above 128 counts as 128",
         {{.index = 0, .records = 200, .blocks = {2, 3, 4, 5, 6, 7, 8, 9}}},
         16384,
         8},
        {"blocks out of range count as listed", {{.index = 0, .blocks = {400}}}, 2048, 1},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.why);
        auto result = decode(c.entries);
        // The row's entries must form a single file before files[0] can stand for all of them.
        ASSERT_EQ(result->catalog.file_count, 1u);
        EXPECT_EQ(result->catalog.files[0].size, c.size);
        EXPECT_EQ(result->catalog.files[0].block_count, c.block_count);
    }
}

TEST(DirectoryNames, ShownAsNameDotExtension) {
    struct name_case {
        // Name and extension run together as 8 + 3 bytes, padded with spaces, with no dot between
        // them.
        const char* name_ext;
        uint8_t user;
        // User 0 gets no prefix even when one is asked for, so the two expected strings differ
        // only for the rows of users 3 and 15.
        const char* with_user;
        const char* without_user;
    };
    // An attribute bit adds 0x80 to a character: 'E' 0x45 becomes 0xC5, 'T' 0xD4, a space 0xA0,
    // and a NUL 0x80. The literal with \xC5 is split in two because a hex escape takes all hex
    // digits that follow, and the A and D of "ADME" would be read as part of it.
    const name_case cases[] = {
        {"README  TXT", 0, "README.TXT", "README.TXT"},
        // Attribute bits: read-only, system, archived on the extension, others on the name.
        {"R\xC5"
         "ADME  \xD4\xD8\xD4",
         0, "README.TXT", "README.TXT"},
        {"MAKEFILE   ", 0, "MAKEFILE", "MAKEFILE"},  // a blank extension
        {"A       B  ", 0, "A.B", "A.B"},            // trailing spaces dropped
        {"A       \xA0\xA0\xA0", 0, "A", "A"},       // spaces with attribute bits are spaces
        {"GAME    COM", 3, "3:GAME.COM", "GAME.COM"},
        {"GAME    COM", 15, "15:GAME.COM", "GAME.COM"},
        {"A\x80      TXT", 0, "A?.TXT", "A?.TXT"},  // a NUL would end the name early
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.with_user);
        // The braces zero the other fields; user, name and extension are the only ones filled in
        // for the formatter.
        file_chain file{};
        file.user = c.user;
        std::memcpy(file.name, c.name_ext, NAME_SIZE);
        std::memcpy(file.ext, c.name_ext + NAME_SIZE, EXT_SIZE);
        char shown[SHOWN_NAME_SIZE];
        // Called with the default AS_STORED, so the last row shows that a NUL turns into '?'
        // without asking for PRINTABLE.
        format_shown_name(file, shown, true);
        EXPECT_STREQ(shown, c.with_user);
        // Reuses the buffer that holds the longer form, so the second result must carry its own
        // terminating NUL.
        format_shown_name(file, shown, false);
        EXPECT_STREQ(shown, c.without_user);
    }
}

// The two patterns are complements: first only the first byte has its high bit set, then only the
// other two. A helper that tested the wrong byte would fail one of them.
TEST(DirectoryNames, AttributesAreTheExtensionsHighBits) {
    file_chain file{};
    // 0xD4 is 'T' with the high bit. X is not a hex digit, so the escape ends there and the
    // literal needs no split.
    std::memcpy(file.ext, "\xD4XT", EXT_SIZE);
    EXPECT_TRUE(is_read_only(file));
    EXPECT_FALSE(is_system(file));
    EXPECT_FALSE(is_archived(file));
    std::memcpy(file.ext, "T\xD8\xD4", EXT_SIZE);
    EXPECT_FALSE(is_read_only(file));
    EXPECT_TRUE(is_system(file));
    EXPECT_TRUE(is_archived(file));
}

// A block counts as taken when an entry in use lists it, whether or not that entry belongs to a
// file.
TEST(DirectoryFreeSpace, TheMapDskputBuilds) {
    struct space_case {
        const char* why;
        std::vector<raw_entry> entries;
        uint32_t free_blocks;
        uint32_t free_entries;
    };
    // Blocks 2 to 389 are 389 - 2 + 1 = 388 data blocks, and the directory has 128 entries. The
    // second row lists both ends of the range, 2 and 389, along with 3, leaving 385. Blocks 1 and
    // 390 lie just outside it and take nothing, though their entry is still in use, which leaves
    // 127 entries free.
    const std::vector<space_case> cases = {
        {"an empty directory", {}, 388, 128},
        {"a file's blocks", {{.index = 0, .records = 48, .blocks = {2, 3, 389}}}, 385, 127},
        // Any status but 0xE5 marks an entry's blocks, files or not.
        {"an entry of another status",
         {{.index = 0, .status = 0x20, .records = 32, .blocks = {5, 6}}},
         386,
         127},
        {"a free entry's blocks stay free",
         {{.index = 3, .status = FREE_MARK, .blocks = {7, 8}}},
         388,
         128},
        {"a block listed twice is taken once",
         {{.index = 0, .blocks = {9}}, {.index = 1, .name_ext = "B       TXT", .blocks = {9}}},
         387,
         126},
        {"the directory's blocks and blocks out of range are not data blocks",
         {{.index = 0, .records = 48, .blocks = {1, 390, 0xFFFF}}},
         388,
         127},
    };
    for (const space_case& c : cases) {
        SCOPED_TRACE(c.why);
        auto result = decode(c.entries);
        EXPECT_EQ(result->catalog.free_blocks, c.free_blocks);
        EXPECT_EQ(result->catalog.free_entries, c.free_entries);
    }
}

// Every kind of problem, each on a directory that has only it.
TEST(DirectoryProblems, EachKindWhereItIsFound) {
    // Many rows come in pairs on the two sides of a limit: 128 and 129 bytes in the last record,
    // or a short entry of eight and of seven blocks before an empty one. If a limit moves, both
    // rows of the pair need a look.
    struct problem_case {
        const char* why;
        std::vector<raw_entry> entries;
        // For name problems the value is the byte without its attribute bit, so \x80 is reported
        // as 0. Bytes are judged from left to right and the first fault wins: "a*" followed by a
        // control character gives only the lower-case 'a'.
        std::vector<expected_problem> problems;
        // Last in the struct, so that only the rows about the image's length have to give it.
        int64_t image_length = IMAGE_SIZE;
    };
    // One block holds 16 records, so 17 records need two blocks, 97 need seven and 113 need eight.
    // In the row with both block-count problems, 32 records need the first two slots; {2, 0, 4}
    // fills one of them, which gives TOO_FEW_BLOCKS with detail 1, and block 4 in the third slot
    // is the first past them. With 48 records the third slot is needed too, so only the hole is
    // reported, with detail 2. block_offset(4) is where block 3 ends, so an image of that length
    // still holds blocks 2 and 3 whole.
    const std::vector<problem_case> cases = {
        {"a sound file", {{.index = 0}}, {}},
        {"a status above 15", {{.index = 4, .status = 0x1F}}, {{kind::BAD_STATUS, 4, 0x1F}}},
        {"a control character",
         {{.index = 0, .name_ext = "A\x01      TXT"}},
         {{kind::NAME_CONTROL_CHARACTER, 0, 1}}},
        {"a NUL, its attribute bit set",
         {{.index = 0, .name_ext = "A\x80      TXT"}},
         {{kind::NAME_CONTROL_CHARACTER, 0, 0}}},
        {"DEL in the extension",
         {{.index = 0, .name_ext = "A       T\x7F "}},
         {{kind::NAME_CONTROL_CHARACTER, 0, 0x7F}}},
        {"a dot, as dskput makes from data.tar.gz",
         {{.index = 0, .name_ext = "DATA.TARGZ "}},
         {{kind::NAME_FORBIDDEN_CHARACTER, 0, '.'}}},
        {"a bar in the extension",
         {{.index = 0, .name_ext = "A       T|T"}},
         {{kind::NAME_FORBIDDEN_CHARACTER, 0, '|'}}},
        {"a lower-case letter",
         {{.index = 0, .name_ext = "Readme  TXT"}},
         {{kind::NAME_LOWER_CASE, 0, 'e'}}},
        {"a space inside the name",
         {{.index = 0, .name_ext = "A B     TXT"}},
         {{kind::NAME_EMBEDDED_SPACE, 0, ' '}}},
        {"a space inside the extension",
         {{.index = 0, .name_ext = "A       T T"}},
         {{kind::NAME_EMBEDDED_SPACE, 0, ' '}}},
        {"a blank name", {{.index = 0, .name_ext = "        TXT"}}, {{kind::NAME_BLANK, 0, ' '}}},
        {"a name fault is told once a file, at its first entry",
         {full_entry(0, 0, 2, "A?      TXT"),
          {.index = 1, .name_ext = "A?      TXT", .extent = 1, .blocks = {10}}},
         {{kind::NAME_FORBIDDEN_CHARACTER, 0, '?'}}},
        {"only the first fault of a name",
         {{.index = 0, .name_ext = "a*\x01     TXT"}},
         {{kind::NAME_LOWER_CASE, 0, 'a'}}},
        {"the directory's own block",
         {{.index = 0, .blocks = {1}}},
         {{kind::BLOCK_OUT_OF_RANGE, 0, 1}}},
        {"a block past the disk",
         {{.index = 2, .blocks = {390}}},
         {{kind::BLOCK_OUT_OF_RANGE, 2, 390}}},
        {"a block listed twice in one entry",
         {{.index = 0, .records = 32, .blocks = {7, 7}}},
         {{kind::BLOCK_TWICE, 0, 7, 0, 0}}},
        {"a block listed by two files",
         {{.index = 0, .blocks = {7}}, {.index = 9, .name_ext = "B       TXT", .blocks = {7}}},
         {{kind::BLOCK_TWICE, 9, 7, 0, 0}}},
        {"a block listed by three entries: both later ones name the first",
         {{.index = 0, .blocks = {7}},
          {.index = 1, .name_ext = "B       TXT", .blocks = {7}},
          {.index = 2, .name_ext = "C       TXT", .blocks = {7}}},
         {{kind::BLOCK_TWICE, 1, 7, 0, 0}, {kind::BLOCK_TWICE, 2, 7, 0, 0}}},
        {"an image of another length", {{.index = 0}}, {{kind::IMAGE_LENGTH, 0}}, IMAGE_SIZE + 1},
        // Block 2 ends at byte 26,624: an image of 26,623 bytes cuts it.
        {"a block past the end of a short image",
         {{.index = 0, .records = 32, .blocks = {2, 3}}},
         {{kind::IMAGE_LENGTH, 0}, {kind::BLOCK_PAST_END, 0, 2}, {kind::BLOCK_PAST_END, 0, 3}},
         26623},
        {"a short image that holds every listed block",
         {{.index = 0, .records = 32, .blocks = {2, 3}}},
         {{kind::IMAGE_LENGTH, 0}},
         block_offset(4)},
        {"a last record of more than 128 bytes, in any entry",
         {full_entry(0, 0, 2), {.index = 1, .extent = 1, .blocks = {10}, .last_bytes = 129}},
         {{kind::LAST_RECORD_BYTES, 1, 129}}},
        {"a last record of 128 bytes is whole", {{.index = 0, .last_bytes = 128}}, {}},
        {"records above 128: read as 128, which the 8 blocks hold",
         {{.index = 0, .records = 129, .blocks = {2, 3, 4, 5, 6, 7, 8, 9}}},
         {{kind::TOO_MANY_RECORDS, 0, 129}}},
        {"records need more blocks than listed",
         {{.index = 0, .records = 17, .blocks = {2}}},
         {{kind::TOO_FEW_BLOCKS, 0, 17, 1}}},
        {"a hole among the blocks the records need",
         {{.index = 0, .records = 48, .blocks = {2, 0, 4}}},
         {{kind::TOO_FEW_BLOCKS, 0, 48, 2}}},
        {"blocks listed past the records",
         {{.index = 0, .records = 16, .blocks = {2, 3}}},
         {{kind::BLOCKS_PAST_RECORDS, 0, 3, 16}}},
        {"a block with no records at all",
         {{.index = 0, .records = 0, .blocks = {2}}},
         {{kind::BLOCKS_PAST_RECORDS, 0, 2, 0}}},
        {"both at once",
         {{.index = 0, .records = 32, .blocks = {2, 0, 4}}},
         {{kind::TOO_FEW_BLOCKS, 0, 32, 1}, {kind::BLOCKS_PAST_RECORDS, 0, 4, 32}}},
        {"a missing extent",
         {full_entry(0, 0, 2), {.index = 1, .extent = 2, .blocks = {20}}},
         {{kind::MISSING_EXTENT, 1, 1, 2}}},
        {"a repeated extent",
         {full_entry(0, 0, 2),
          {.index = 1, .extent = 1, .blocks = {10}},
          {.index = 2, .extent = 1, .blocks = {11}}},
         {{kind::REPEATED_EXTENT, 2, 1, 0, 1}}},
        {"a non-last entry that is not full",
         {{.index = 0, .records = 127, .blocks = {2, 3, 4, 5, 6, 7, 8, 9}},
          {.index = 1, .extent = 1, .blocks = {10}}},
         {{kind::SHORT_EXTENT, 0, 127, 0}}},
        // dskput's end of a file whose last block fills slot 8: a short full-slotted entry,
        // then an empty one.
        {"a short entry of eight blocks closed by an empty entry",
         {{.index = 0, .records = 113, .blocks = {2, 3, 4, 5, 6, 7, 8, 9}},
          {.index = 1, .extent = 1, .records = 0, .blocks = {}}},
         {}},
        {"a short entry of fewer blocks before an empty entry is still short",
         {{.index = 0, .records = 97, .blocks = {2, 3, 4, 5, 6, 7, 8}},
          {.index = 1, .extent = 1, .records = 0, .blocks = {}}},
         {{kind::SHORT_EXTENT, 0, 97, 0}}},
        {"two files of one name",
         {{.index = 0}, {.index = 1, .blocks = {3}}},
         {{kind::SAME_NAME, 1, 0, 0, 0}}},
    };
    for (const problem_case& c : cases) {
        SCOPED_TRACE(c.why);
        // The length is only a number passed to the decoder: the directory bytes are built the
        // same way for a short image as for a whole one.
        auto result = decode(c.entries, c.image_length);
        // Compares the full list, so a row also fails when its directory raises a further problem
        // besides the one it is about.
        EXPECT_EQ(problems_of(result->catalog), texts(c.problems));
    }
}

}  // namespace
