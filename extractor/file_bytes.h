// Where a file's bytes lie in an image, and reading them in as few transfers as the blocks allow.
#pragma once

#include <cstdint>

#include "image_format/directory.h"
#include "platform/platform.h"

namespace odi {

// The most a chain can hold: every entry of the directory, full.
constexpr uint32_t MAX_FILE_SIZE = DIR_ENTRIES * RECORDS_PER_ENTRY * RECORD_SIZE;

// Consecutive bytes of the image, in the file's order.
struct byte_run {
    uint32_t offset;
    uint32_t size;
};

struct file_layout {
    uint32_t size;
    uint32_t run_count;
    byte_run runs[DIR_ENTRIES * BLOCKS_PER_ENTRY];
};

enum class layout_fault { NONE, BLOCK_OUT_OF_RANGE, BLOCK_PAST_END };

// The file's whole size from the records of each entry in extent order, each entry's blocks in
// slot order; blocks that lie side by side in the image join one run. A block the file's bytes
// need that is not a data block (2 to 389), or whose bytes lie past the image's end, is a
// fault; `bad_block` names it.
layout_fault lay_out_file(const uint8_t directory[DIR_SIZE], const file_chain& file,
                          int64_t image_length, file_layout* layout, uint16_t* bad_block);

// Reads the file into `buffer` (room for layout.size bytes), one transfer a run. Returns the
// bytes read: less than the size when the image ended early, -1 when a read failed.
int64_t read_file_bytes(host_file image, const file_layout& layout, uint8_t* buffer);

}  // namespace odi
