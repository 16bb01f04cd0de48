#include "file_writer.h"

#include <cstring>

#include "block_store.h"
#include "messages/messages.h"
#include "source_name.h"

namespace odi {

host_file source_handle = NO_FILE;

namespace {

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
        int64_t got = read_fully(source_handle, chunk, CHUNK_SIZE);
        if (got < 0) {
            print_message(dskput_text::FILE_READ_ERROR, source_name);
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

void print_usage() {
    print_message("%s", dskput_text::USAGE);
}

// The image is opened, locked for the whole run and checked against the source.
void open_image() {
    image_handle = open_locked(image_name, open_mode::READ_WRITE, lock_kind::EXCLUSIVE);
    // A FIFO, a terminal or /dev/null holds no directory to add to: no image at all.
    file_kind kind = file_kind::OTHER;
    if (image_handle == NO_FILE || !get_file_kind(image_handle, &kind) ||
        (kind != file_kind::REGULAR && kind != file_kind::BLOCK_DEVICE)) {
        fail_naming(dskput_text::IMAGE_OPEN_ERROR, image_name);
    }
    // Copying the image onto itself would read the blocks it writes.
    if (same_file(source_handle, image_handle)) {
        fail_naming(dskput_text::SOURCE_IS_IMAGE, source_name);
    }
}

}  // namespace

int run_dskput(int argc, char** argv) {
    lone_request request = lone_request_of(argc, argv);
    if (request == lone_request::VERSION) {
        print_version("dskput");
        return finish_requested_output(nullptr);
    }
    print_banner(dskput_text::BANNER);
    // A wrong count did nothing it was asked: a makefile must not go on as if it had.
    if (request == lone_request::HELP || argc != 3) {
        print_usage();
        return request == lone_request::HELP ? finish_requested_output(nullptr) : FAILURE_STATUS;
    }
    source_name = argv[1];
    image_name = argv[2];

    source_handle = open_file(source_name, open_mode::READ_STREAM);
    if (source_handle == NO_FILE) {
        fail_naming(dskput_text::FILE_OPEN_ERROR, source_name);
    }
    split_source_name(source_name, entry_name, entry_ext);
    open_image();

    load_allocation();
    current_index = find_free_entry(0);
    extent_count = 0;
    next_block = FIRST_DATA_BLOCK;
    slot = 0;
    start_entry();
    copy_source();
    save_directory();
    // A write error the host delays to the close surfaces here, while the run can still undo.
    if (!flush_file(image_handle)) {
        print_message(dskput_text::IMAGE_WRITE_ERROR, image_name);
        end_failed_run();
    }

    close_file(source_handle);
    source_handle = NO_FILE;
    // Flushed: the close has nothing left to report, and the work is done.
    close_file(image_handle);
    image_handle = NO_FILE;
    return 0;
}

}  // namespace odi
