#include "block_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "../image_format/file_io.h"
#include "../image_format/messages.h"

int image_handle = -1;
const char* image_name = "";
uint16_t allocation_map[MAP_SIZE];
uint8_t directory_buffer[DIR_SIZE];

namespace {

// What a failed run puts back.
uint8_t loaded_directory[DIR_SIZE];
off_t loaded_length = 0;
bool image_loaded = false;
bool directory_touched = false;

[[noreturn]] void report_disk_full() {
    print_message("Disk full !\a");
    end_failed_run();
}

void mark_used(uint32_t block) {
    // Numbers past the map come only from foreign images and are never handed out.
    if (block < MAP_SIZE) {
        allocation_map[block] = MAP_USED;
    }
}

}  // namespace

uint32_t block_offset(uint16_t block) {
    return SYSTEM_AREA_SIZE + uint32_t{block} * BLOCK_SIZE;
}

void read_block(uint16_t block, uint8_t* buffer) {
    read_at(image_handle, buffer, BLOCK_SIZE, block_offset(block));
}

void write_block_run(uint16_t first, uint32_t count, const uint8_t* data) {
    if (!write_fully_at(image_handle, data, size_t{count} * BLOCK_SIZE, block_offset(first))) {
        print_message("%s image write error !", image_name);
        end_failed_run();
    }
    for (uint32_t block = first; block < first + count; ++block) {
        mark_used(block);
    }
}

void write_block(uint16_t block, const uint8_t* buffer) {
    write_block_run(block, 1, buffer);
}

void load_allocation() {
    std::memset(allocation_map, 0, sizeof allocation_map);
    read_block(0, directory_buffer);
    read_block(1, directory_buffer + BLOCK_SIZE);

    std::memcpy(loaded_directory, directory_buffer, DIR_SIZE);
    struct stat image_status {};
    loaded_length = fstat(image_handle, &image_status) == 0 ? image_status.st_size : 0;
    image_loaded = true;
    directory_touched = false;

    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        const uint8_t* entry = directory_buffer + index * DIR_ENTRY_SIZE;
        if (!entry_in_use(entry)) {
            continue;
        }
        // Every slot counts, used or not: an empty slot marks block 0, which is never handed out.
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            mark_used(get_u16_le(entry + BLOCKS_OFFSET + 2 * slot));
        }
    }
}

void save_directory() {
    directory_touched = true;
    write_block(0, directory_buffer);
    write_block(1, directory_buffer + BLOCK_SIZE);
}

uint16_t find_free_block(uint16_t lowest) {
    for (uint32_t block = lowest; block <= LAST_BLOCK; ++block) {
        if (allocation_map[block] == MAP_FREE) {
            return static_cast<uint16_t>(block);
        }
    }
    report_disk_full();
}

uint32_t find_free_entry(uint32_t lowest) {
    for (uint32_t index = lowest; index < DIR_ENTRIES; ++index) {
        if (!entry_in_use(directory_buffer + index * DIR_ENTRY_SIZE)) {
            return index;
        }
    }
    report_disk_full();
}

void end_failed_run() {
    if (image_loaded) {
        // Best effort: the run is failing already, and these are its last chance to undo.
        if (directory_touched) {
            write_fully_at(image_handle, loaded_directory, DIR_SIZE, block_offset(0));
        }
        struct stat image_status {};
        if (fstat(image_handle, &image_status) == 0 && S_ISREG(image_status.st_mode) &&
            image_status.st_size > loaded_length) {
            (void)!ftruncate(image_handle, loaded_length);
        }
    }
    end_run(FAILURE_STATUS);
}
