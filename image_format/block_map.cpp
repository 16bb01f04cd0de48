/*
 * Marks the blocks that directory entries list, then counts the unmarked data blocks; a map must
 * be filled before it is counted.
 */
#include "block_map.h"

namespace odi {

void map_used_blocks(const uint8_t directory[DIR_SIZE], block_map* map) {
    for (bool& used : map->used) {
        used = false;
    }
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        const uint8_t* entry = directory + index * DIR_ENTRY_SIZE;
        if (!entry_in_use(entry)) {
            continue;
        }
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            uint16_t block = entry_block(entry, slot);
            // A slot may hold a number past the array: 1023 is marked, 1024 is skipped.
            if (block < MAP_SIZE) {
                map->used[block] = true;
            }
        }
    }
}

uint32_t count_free_blocks(const block_map& map) {
    uint32_t free_blocks = 0;
    for (uint32_t block = FIRST_DATA_BLOCK; block <= LAST_BLOCK; ++block) {
        // Adds 1 per free block; both ends count, so blocks 2 to 389 give at most 388.
        free_blocks += !map.used[block];
    }
    return free_blocks;
}

}  // namespace odi
