#include "block_store.h"

#include <cstring>

#include "messages/messages.h"

namespace odi {

host_file image_handle = NO_FILE;
const char* image_name = "";
uint16_t allocation_map[MAP_SIZE];
uint8_t directory_buffer[DIR_SIZE];

namespace {

// What a failed run puts back.
uint8_t loaded_directory[DIR_SIZE];
int64_t loaded_length = 0;
bool image_loaded = false;
bool directory_touched = false;

[[noreturn]] void report_disk_full() {
    print_message("%s", dskput_text::DISK_FULL);
    end_failed_run();
}

[[noreturn]] void report_read_error() {
    fail_naming(dskput_text::IMAGE_READ_ERROR, image_name);
}

void mark_used(uint32_t block) {
    // Numbers past the map come only from foreign images and are never handed out.
    if (block < MAP_SIZE) {
        allocation_map[block] = MAP_USED;
    }
}

}  // namespace

void write_block_run(uint16_t first, uint32_t count, const uint8_t* data) {
    if (!write_at(image_handle, data, size_t{count} * BLOCK_SIZE, block_offset(first))) {
        print_message(dskput_text::IMAGE_WRITE_ERROR, image_name);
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
    image_loaded = false;
    directory_touched = false;
    int64_t length = 0;
    if (!get_file_length(image_handle, &length)) {
        report_read_error();
    }
    if (length < DIRECTORY_END) {
        // Part of a directory is no directory: nothing may be written into such an image.
        report_disk_full();
    }
    if (read_at(image_handle, directory_buffer, DIR_SIZE, block_offset(0)) != DIR_SIZE) {
        report_read_error();
    }
    std::memcpy(loaded_directory, directory_buffer, DIR_SIZE);
    loaded_length = length;
    image_loaded = true;

    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        const uint8_t* entry = directory_buffer + index * DIR_ENTRY_SIZE;
        if (!entry_in_use(entry)) {
            continue;
        }
        // Every slot counts, used or not: an empty slot marks block 0, which is never handed out.
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            mark_used(entry_block(entry, slot));
        }
    }
}

void save_directory() {
    directory_touched = true;
    write_block_run(0, DIR_BLOCKS, directory_buffer);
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
            write_at(image_handle, loaded_directory, DIR_SIZE, block_offset(0));
        }
        // A kind or a length that cannot be learned now may hide a longer file: it is cut back
        // all the same, which a device refuses.
        file_kind kind = file_kind::OTHER;
        int64_t length = 0;
        bool regular = !get_file_kind(image_handle, &kind) || kind == file_kind::REGULAR;
        if (regular && (!get_file_length(image_handle, &length) || length > loaded_length)) {
            truncate_file(image_handle, loaded_length);
        }
    }
    end_run(FAILURE_STATUS);
}

}  // namespace odi
