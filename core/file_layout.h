// Where a file's bytes lie in an image: runs of side-by-side blocks, read in one transfer each.
#pragma once

#include <cstdint>

#include "image_format/directory.h"

namespace odi {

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

}  // namespace odi
