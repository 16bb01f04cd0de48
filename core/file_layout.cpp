/*
 * Turns a file's chain of directory entries into a list of byte ranges in the image. The bytes
 * still to place are shared out entry by entry and block by block, and each block is checked
 * before it enters a run. On a fault the layout holds only the runs found so far.
 */
#include "file_layout.h"

namespace odi {

layout_fault lay_out_file(const uint8_t directory[DIR_SIZE], const file_chain& file,
                          int64_t image_length, file_layout* layout, uint16_t* bad_block) {
    layout->size = file.size;
    layout->run_count = 0;
    uint32_t remaining = file.size;
    for (uint32_t k = 0; k < file.entry_count && remaining > 0; ++k) {
        const uint8_t* entry = directory + file.entries[k] * DIR_ENTRY_SIZE;
        uint32_t entry_bytes = entry_records(entry) * RECORD_SIZE;
        // The last record may be partly used: 8 records make 1024 bytes, but a file of 1000 takes
        // only 1000.
        if (entry_bytes > remaining) {
            entry_bytes = remaining;
        }
        remaining -= entry_bytes;
        for (uint32_t slot = 0; entry_bytes > 0; ++slot) {
            uint32_t piece = entry_bytes < BLOCK_SIZE ? entry_bytes : BLOCK_SIZE;
            entry_bytes -= piece;
            uint16_t block = entry_block(entry, slot);
            *bad_block = block;
            if (block < FIRST_DATA_BLOCK || block > LAST_BLOCK) {
                return layout_fault::BLOCK_OUT_OF_RANGE;
            }
            uint32_t offset = block_offset(block);
            if (offset + piece > image_length) {
                return layout_fault::BLOCK_PAST_END;
            }
            byte_run* last = layout->run_count ? &layout->runs[layout->run_count - 1] : nullptr;
            // A partly used block ends its run short of the next block's offset, so a following
            // block starts a new run.
            if (last && last->offset + last->size == offset) {
                last->size += piece;
            } else {
                layout->runs[layout->run_count++] = {offset, piece};
            }
        }
    }
    return layout_fault::NONE;
}

}  // namespace odi
