#include "file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "../image_format/file_io.h"
#include "../image_format/messages.h"
#include "block_store.h"
#include "source_name.h"

int source_handle = -1;

namespace {

constexpr uint8_t CPM_EOF = 0x1A;  // fills a last block past the source's end

// The source is taken a few blocks at a time, and blocks that lie side by side in the image go
// out in one write: the run costs a handful of system calls, not two per block.
constexpr uint32_t CHUNK_BLOCKS = 32;
constexpr uint32_t CHUNK_SIZE = CHUNK_BLOCKS * BLOCK_SIZE;

const char* source_name = "";
uint8_t entry_name[NAME_SIZE];
uint8_t entry_ext[EXT_SIZE];

// The chain being built.
uint32_t current_index = 0;
dir_entry current_entry;
uint32_t slot = 0;
uint8_t extent_count = 0;
uint16_t next_block = FIRST_DATA_BLOCK;

uint8_t chunk[CHUNK_SIZE];

void store_current_entry() {
    write_dir_entry(current_entry, directory_buffer + current_index * DIR_ENTRY_SIZE);
}

void start_entry() {
    current_entry = dir_entry{};
    current_entry.status = USED_STATUS;
    std::memcpy(current_entry.name, entry_name, NAME_SIZE);
    std::memcpy(current_entry.ext, entry_ext, EXT_SIZE);
    current_entry.extent = extent_count;
    store_current_entry();
}

// Gives one piece of the source (1 to BLOCK_SIZE bytes) its block and its place in the chain.
// A full entry is followed at once by the next, so the chain's search for an entry passes over
// the one just filled.
uint16_t place_piece(uint32_t piece_size) {
    uint16_t block = find_free_block(next_block);
    // The block is written with the rest of its chunk; the search goes on above it meanwhile.
    next_block = static_cast<uint16_t>(block + 1);
    current_entry.records = static_cast<uint8_t>(current_entry.records + piece_size / RECORD_SIZE +
                                                 (piece_size % RECORD_SIZE != 0 ? 1 : 0));
    current_entry.blocks[slot++] = block;
    store_current_entry();
    if (slot == BLOCKS_PER_ENTRY) {
        slot = 0;
        current_index = find_free_entry(current_index);
        ++extent_count;
        start_entry();
    }
    return block;
}

// Writes the chunk's pieces, one transfer for each run of consecutive block numbers.
void write_pieces(const uint16_t* blocks, uint32_t pieces) {
    uint32_t first = 0;
    while (first < pieces) {
        uint32_t count = 1;
        while (first + count < pieces && blocks[first + count] == blocks[first] + count) {
            ++count;
        }
        write_block_run(blocks[first], count, chunk + first * BLOCK_SIZE);
        first += count;
    }
}

void copy_source() {
    for (;;) {
        ssize_t got = read_fully(source_handle, chunk, CHUNK_SIZE);
        if (got < 0) {
            print_message("%s file read error !", source_name);
            end_failed_run();
        }
        auto size = static_cast<uint32_t>(got);
        uint32_t pieces = (size + BLOCK_SIZE - 1) / BLOCK_SIZE;
        std::memset(chunk + size, CPM_EOF, pieces * BLOCK_SIZE - size);

        uint16_t blocks[CHUNK_BLOCKS];
        for (uint32_t piece = 0; piece < pieces; ++piece) {
            uint32_t remaining = size - piece * BLOCK_SIZE;
            blocks[piece] = place_piece(remaining < BLOCK_SIZE ? remaining : BLOCK_SIZE);
        }
        write_pieces(blocks, pieces);
        if (size < CHUNK_SIZE) {
            return;  // read_fully stops short only at the end of the source
        }
    }
}

}  // namespace

int run_dskput(int argc, char** argv) {
    print_banner("Write DOS file to .ODI (ORION DISK IMAGE) file");
    if (argc != 3) {
        print_message("USE: dskput <file_to_copy> <ODI_filename>");
        return 0;
    }
    source_name = argv[1];
    image_name = argv[2];

    source_handle = open(source_name, O_RDONLY);
    if (source_handle < 0) {
        fail_naming("%s file open error !", source_name);
    }
    split_source_name(source_name, entry_name, entry_ext);
    image_handle = open(image_name, O_RDWR);
    if (image_handle < 0) {
        fail_naming("%s image open error !", image_name);
    }

    load_allocation();
    current_index = find_free_entry(0);
    extent_count = 0;
    next_block = FIRST_DATA_BLOCK;
    slot = 0;
    start_entry();

    copy_source();
    save_directory();

    close(source_handle);
    source_handle = -1;
    int image_closed = close(image_handle);
    image_handle = -1;
    if (image_closed != 0) {
        fail_naming("%s image write error !", image_name);
    }
    return 0;
}
