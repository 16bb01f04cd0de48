// Which blocks an image's directory gives to files. There is no allocation table on the disk:
// a block is in use when an entry in use lists it. The writer allocates by this map and the
// readers count free space by it, so the two can never disagree.
#pragma once

#include <cstdint>

#include "image_format.h"

namespace odi {

// Block numbers the map covers, more than an image holds; numbers past it come only from
// foreign images and are never handed out.
constexpr uint32_t MAP_SIZE = 1024;

struct block_map {
    bool used[MAP_SIZE];
};

// Every slot of every entry whose status is not FREE_MARK counts, used or not: an empty slot
// marks block 0, which is never handed out.
void map_used_blocks(const uint8_t directory[DIR_SIZE], block_map* map);

// Data blocks (2 to 389) that the map leaves free.
uint32_t count_free_blocks(const block_map& map);

}  // namespace odi
