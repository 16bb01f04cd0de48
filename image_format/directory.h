// The directory decoder: turns a directory's 4,096 bytes into the files on the image (chains of
// entries) and the problems found on the way. Pure: every read-side tool builds on it, and a
// fuzz target drives it on arbitrary bytes.
#pragma once

#include <cstdint>

#include "image_format.h"

// One file: a chain of in-use entries of one user number, name and extension, linked by extent
// numbers 0, 1, 2, ... A chain whose extent 0 is missing starts at its lowest extent.
struct file_chain {
    uint8_t user;
    uint8_t name[NAME_SIZE];  // as the first entry holds them, attribute bits included
    uint8_t ext[EXT_SIZE];
    uint32_t first_extent;  // 0 for a whole chain
    uint32_t entry_count;
    uint8_t entries[DIR_ENTRIES];  // entry indices in extent order
    uint32_t size;                 // bytes: records times 128, less the last record's unused bytes
    uint32_t block_count;          // block slots in use (non-zero) over the whole chain
};

enum class problem_kind : uint8_t {
    BAD_STATUS,          // value: the status byte (neither FREE_MARK nor a user number)
    BAD_NAME,            // value: the first byte the target system cannot address
    BLOCK_OUT_OF_RANGE,  // value: the block number (outside 2 to 389)
    BLOCK_TWICE,         // value: the block; other_entry/other_file: where it was listed first
    TOO_MANY_RECORDS,    // value: the records byte (above 128)
    TOO_FEW_BLOCKS,      // value: the records byte; its records need more blocks than listed
    BLOCKS_PAST_RECORDS,  // value: the first slot past what its records need that holds a block
    MISSING_EXTENT,       // value: the extent number the chain lacks
    REPEATED_EXTENT,      // value: the extent number; other_file: the chain that has it already
    SHORT_EXTENT,         // value: the records byte of a non-last entry (not 128)
    SAME_NAME,            // a note: other_file has the same name (dskput makes these on purpose)
};

// A note is worth telling but is not a fault of the file system.
constexpr bool is_note(problem_kind kind) {
    return kind == problem_kind::SAME_NAME;
}

constexpr int16_t NO_FILE_INDEX = -1;

struct directory_problem {
    problem_kind kind;
    uint8_t entry;  // the entry where it was found
    uint8_t other_entry;
    int16_t file;  // index into files, or NO_FILE_INDEX
    int16_t other_file;
    uint32_t value;
};

// At most one status or name problem, 8 block problems, 8 duplicates, a records problem, a
// slot problem, two chain problems and a note per entry.
constexpr uint32_t MAX_PROBLEMS = DIR_ENTRIES * 24;

struct directory_catalog {
    uint32_t file_count;
    file_chain files[DIR_ENTRIES];  // in the order of their first entry
    uint32_t problem_count;
    directory_problem problems[MAX_PROBLEMS];  // the entries' own, then the chains'
    uint32_t free_entries;                     // entries whose status is FREE_MARK
    uint32_t free_blocks;                      // blocks 2 to 389 that no entry in use lists
    int16_t file_of_entry[DIR_ENTRIES];        // the file an entry belongs to, or NO_FILE_INDEX
};

void decode_directory(const uint8_t directory[DIR_SIZE], directory_catalog* catalog);

// Whether an entry's status makes it part of a file (user numbers 0 to 15).
inline bool is_file_entry(const uint8_t* entry_bytes) {
    return entry_bytes[STATUS_OFFSET] <= MAX_USER;
}

// The name as users see it: NAME.EXT with the attribute bits cleared and trailing spaces
// dropped, NAME alone for a blank extension, U:NAME.EXT outside user area 0. Up to 16 bytes
// and a terminating NUL.
constexpr uint32_t SHOWN_NAME_SIZE = 3 + NAME_SIZE + 1 + EXT_SIZE + 1;
void format_shown_name(const file_chain& file, char shown[SHOWN_NAME_SIZE], bool with_user);

// Attribute bits of the extension: bit 7 of its first, second and third byte.
constexpr uint8_t READ_ONLY_BIT = 0x80;
inline bool is_read_only(const file_chain& file) {
    return (file.ext[0] & READ_ONLY_BIT) != 0;
}
inline bool is_system(const file_chain& file) {
    return (file.ext[1] & READ_ONLY_BIT) != 0;
}
inline bool is_archived(const file_chain& file) {
    return (file.ext[2] & READ_ONLY_BIT) != 0;
}

// Records an entry holds, as a reader takes them (a records byte above 128 counts as 128).
inline uint32_t entry_records(const uint8_t* entry_bytes) {
    uint32_t records = entry_bytes[RECORDS_OFFSET];
    return records > RECORDS_PER_ENTRY ? RECORDS_PER_ENTRY : records;
}
