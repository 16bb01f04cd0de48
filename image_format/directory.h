// The directory decoder: turns a directory's 4,096 bytes (and the image's length) into the files
// on the image (chains of entries), the free space, and the problems found on the way. Pure:
// every read-side tool builds on it, and a fuzz target drives it on arbitrary bytes.
#pragma once

#include <cstdint>

#include "image_format.h"

namespace odi {

// One file: a chain of in-use entries of one user number, name and extension (attribute bits
// aside), linked by extent numbers 0, 1, 2, ... as the system looks them up:
// - copy 1 of a name starts at its first entry of extent 0 in directory order;
// - after an entry of 128 records, extent k+1 is the first entry of extent k+1 left in
//   directory order;
// - after a shorter entry the file ends; when that entry used all eight block slots, the first
//   empty entry (no records, no blocks) of extent k+1 left is taken as its closing entry;
// - copy 2 is the same on the entries left, and so on: copy n is what the system reads once the
//   first n-1 are erased.
// Entries left over after every copy are fragments: chains by the same steps, each from the
// lowest extent left, which the system never reads.
struct file_chain {
    uint8_t user;
    uint8_t name[NAME_SIZE];  // as the first entry holds them, attribute bits included
    uint8_t ext[EXT_SIZE];
    uint32_t first_extent;  // 0 for a file, above 0 for a fragment
    uint32_t entry_count;
    uint8_t entries[DIR_ENTRIES];  // entry indices in extent order
    uint32_t size;                 // bytes: records times 128, less the last record's unused bytes
    uint32_t block_count;          // block slots in use (non-zero) over the whole chain
    // A file whose last entry is full while a fragment of its name starts further on lost the
    // extent after its last (that extent's number); 0 when nothing is lost.
    uint32_t lost_extent;
};

inline bool is_fragment(const file_chain& file) {
    return file.first_extent != 0;
}
// A file that cannot be given back as it was put: a fragment, or a file that lost an extent.
inline bool is_broken(const file_chain& file) {
    return is_fragment(file) || file.lost_extent != 0;
}

enum class problem_kind : uint8_t {
    IMAGE_LENGTH,  // the image is not 819,200 bytes (directory_catalog::image_length); no entry
    BAD_STATUS,    // value: the status byte (neither FREE_MARK nor a user number)
    // The name or extension holds what the target system cannot address; value: the byte,
    // attribute bit cleared. Reported once a file, at its first entry.
    NAME_CONTROL_CHARACTER,
    NAME_FORBIDDEN_CHARACTER,  // one of < > . , ; : = ? * [ ] |
    NAME_LOWER_CASE,           // the system's command line raises every letter
    NAME_EMBEDDED_SPACE,       // a space followed by anything but spaces
    NAME_BLANK,                // the name is all spaces
    BLOCK_OUT_OF_RANGE,        // value: the block number (outside 2 to 389)
    BLOCK_TWICE,          // value: the block; other_entry/other_file: where it was listed first
    BLOCK_PAST_END,       // value: a block 2 to 389 that does not lie wholly inside the image
    TOO_MANY_RECORDS,     // value: the records byte (above 128)
    LAST_RECORD_BYTES,    // value: byte 13, the bytes used in the last record (above 128)
    TOO_FEW_BLOCKS,       // value: the records (at most 128); detail: blocks listed of those needed
    BLOCKS_PAST_RECORDS,  // value: the first block listed past what the records need;
                          // detail: the records (at most 128)
    MISSING_EXTENT,       // at a fragment's first entry: value, the first extent of the gap
                          // before it (up to detail - 1); detail: the fragment's first extent
    REPEATED_EXTENT,      // at a fragment's first entry: value, its first extent, which
                          // other_file holds already, at other_entry
    SHORT_EXTENT,         // at a chain's last entry, of fewer than 128 records, when a fragment
                          // of its name goes on at the next extent; value: its records;
                          // detail: its extent number
    SAME_NAME,            // at the first entry of copy 2, 3, ... of a name: other_file, starting at
                          // other_entry, is copy 1, the only one the system reads
};
constexpr uint32_t PROBLEM_KIND_COUNT = static_cast<uint32_t>(problem_kind::SAME_NAME) + 1;

constexpr int16_t NO_FILE_INDEX = -1;

struct directory_problem {
    problem_kind kind;
    uint8_t entry;  // the entry where it was found (0 for IMAGE_LENGTH)
    uint8_t other_entry;
    int16_t file;  // index into files, or NO_FILE_INDEX
    int16_t other_file;
    uint32_t value;
    uint32_t detail;
};

// An entry has at most: a status or a name problem, one problem a block slot (out of range, or
// listed before) and one more for lying past the end, a records and a last-record problem, two
// block-count problems, a chain-start problem, and a short-extent problem; the image one more.
constexpr uint32_t MAX_PROBLEMS_PER_ENTRY = 1 + 2 * BLOCKS_PER_ENTRY + 2 + 2 + 1 + 1;
constexpr uint32_t MAX_PROBLEMS = 1 + DIR_ENTRIES * MAX_PROBLEMS_PER_ENTRY;

struct directory_catalog {
    uint32_t file_count;
    file_chain files[DIR_ENTRIES];  // files and fragments, in the order of their first entry
    uint32_t problem_count;
    // Ordered by entry: the image's length first, then each entry's problems.
    directory_problem problems[MAX_PROBLEMS];
    uint32_t free_entries;               // entries whose status is FREE_MARK
    uint32_t free_blocks;                // blocks 2 to 389 that no entry in use lists
    int16_t file_of_entry[DIR_ENTRIES];  // the file an entry belongs to, or NO_FILE_INDEX
    int64_t image_length;                // as given to decode_directory
};

// `image_length` is the whole image's, for the problems of a short or long image: a block that
// lies past its end cannot be read back.
void decode_directory(const uint8_t directory[DIR_SIZE], directory_catalog* catalog,
                      int64_t image_length = IMAGE_SIZE);

// Whether an entry's status makes it part of a file (user numbers 0 to 15).
inline bool is_file_entry(const uint8_t* entry_bytes) {
    return entry_bytes[STATUS_OFFSET] <= MAX_USER;
}

// The name as users see it: NAME.EXT with the attribute bits cleared and trailing spaces
// dropped, NAME alone for a blank extension, U:NAME.EXT outside user area 0. Up to 16 bytes
// and a terminating NUL. A NUL is always shown as '?'; otherwise the bytes are the entry's own
// (a name may hold control characters, which patterns match), or with PRINTABLE every control
// byte is '?', so that no name can reach a terminal or split a line a script reads.
constexpr uint32_t SHOWN_NAME_SIZE = 3 + NAME_SIZE + 1 + EXT_SIZE + 1;
enum class shown_bytes { AS_STORED, PRINTABLE };
void format_shown_name(const file_chain& file, char shown[SHOWN_NAME_SIZE], bool with_user,
                       shown_bytes bytes = shown_bytes::AS_STORED);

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

}  // namespace odi
