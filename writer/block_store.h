// dskput's view of an open image: whole-block transfers, the in-memory directory and the map of
// used blocks. Call order in a run: load_allocation once; then find_free_entry, find_free_block
// and write_block as needed; save_directory once at the end.
#pragma once

#include <cstdint>

#include "image_format/image_format.h"
#include "platform/platform.h"

namespace odi {

constexpr uint32_t MAP_SIZE = 1024;  // block numbers the map covers, more than an image holds
constexpr uint16_t MAP_USED = 0xFFFF;
constexpr uint16_t MAP_FREE = 0;

// Opened, locked and named by the caller; every transfer goes through it.
extern host_file image_handle;
extern const char* image_name;

extern uint16_t allocation_map[MAP_SIZE];
// Entry i at byte i * DIR_ENTRY_SIZE; bytes 0-2047 mirror block 0, 2048-4095 block 1.
extern uint8_t directory_buffer[DIR_SIZE];

// Writes one block, or `count` consecutive blocks in one transfer, and marks them used. A failed
// write reports "image write error" and ends the run through end_failed_run.
void write_block(uint16_t block, const uint8_t* buffer);
void write_block_run(uint16_t first, uint32_t count, const uint8_t* data);

// Reads the whole directory in one transfer and maps the blocks its entries list. An image
// whose length cannot be learned, or whose directory cannot be read, is an "image read error";
// one too short to hold the whole directory has no free entry ("Disk full !"). Either way the
// run ends before anything is written.
void load_allocation();
// Writes the directory back in one transfer, so no interrupted run leaves half of it.
void save_directory();

// The first free block from `lowest` up to LAST_BLOCK, or "Disk full !" and the end of the run.
uint16_t find_free_block(uint16_t lowest);

// The first free entry from `lowest` up to the last, or "Disk full !" and the end of the run.
uint32_t find_free_entry(uint32_t lowest);

// Ends a run that failed after load_allocation: the image gets back its directory and its length
// as they were when loaded, so only blocks that were free may differ. Status 13.
[[noreturn]] void end_failed_run();

}  // namespace odi
