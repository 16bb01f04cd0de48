// The put job: the directory is read whole and written once, at the end, in one transfer, so a
// run that fails (or is killed) leaves the image's directory as it was; the file's bytes go
// before it into blocks that were free, in as few transfers as their places allow.
#include <cstdio>
#include <cstring>

#include "core.h"
#include "entry_names.h"
#include "image_format/block_map.h"
#include "transaction.h"

namespace odi {

namespace {

// The source is taken a few blocks at a time, and blocks that lie side by side in the image go
// out in one write: the run costs a handful of transfers, not two per block.
constexpr uint32_t CHUNK_BLOCKS = 32;
constexpr uint32_t CHUNK_SIZE = CHUNK_BLOCKS * BLOCK_SIZE;
constexpr uint32_t NO_ENTRY = DIR_ENTRIES;

class chain_writer {
  public:
    chain_writer(image_store& image, const image_directory& loaded, const entry_name& name,
                 const file_attributes& attributes)
        : image_(image),
          name_(name),
          attributes_(attributes),
          transaction_(image, loaded.directory, loaded.length) {
        std::memcpy(directory_, loaded.directory, DIR_SIZE);
        // The map of the directory as loaded: the old copy's blocks stay taken, so a failed
        // run never touches them.
        map_used_blocks(loaded.directory, &map_);
    }

    // Frees every entry of the old copies in the new directory; false when one is read-only.
    bool free_old_copies() {
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            const uint8_t* entry = entry_at(index);
            if (entry_has_name(entry, name_) && (entry[EXT_OFFSET] & READ_ONLY_BIT) != 0) {
                return false;
            }
        }
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            if (entry_has_name(entry_at(index), name_)) {
                entry_at(index)[STATUS_OFFSET] = FREE_MARK;
            }
        }
        return true;
    }

    job_result write(byte_source& source) {
        current_ = find_free_entry(0);
        if (current_ == NO_ENTRY) {
            return disk_full();
        }
        start_entry();
        for (;;) {
            int64_t got = source.read(chunk_, CHUNK_SIZE);
            if (got < 0) {
                job_result result =
                    transaction_.fail(job_error::SOURCE_READ, job_step::READ_SOURCE);
                std::memcpy(result.reason, "", 1);
                std::strncat(result.reason, source.failure_reason(), sizeof result.reason - 1);
                return result;
            }
            auto size = static_cast<uint32_t>(got);
            uint32_t pieces = (size + BLOCK_SIZE - 1) / BLOCK_SIZE;
            std::memset(chunk_ + size, CPM_EOF, pieces * BLOCK_SIZE - size);
            uint16_t blocks[CHUNK_BLOCKS];
            for (uint32_t piece = 0; piece < pieces; ++piece) {
                uint32_t remaining = size - piece * BLOCK_SIZE;
                if (!place_piece(remaining < BLOCK_SIZE ? remaining : BLOCK_SIZE, &blocks[piece])) {
                    return disk_full();
                }
            }
            if (!write_pieces(blocks, pieces)) {
                return transaction_.fail(job_error::IMAGE_WRITE, job_step::WRITE_BLOCKS);
            }
            if (size < CHUNK_SIZE) {
                break;  // a source stops short only at its end
            }
        }
        // A last block in an entry's eighth slot: an empty entry closes the chain, as CP/M
        // readers expect, where an entry is left for it.
        if (entry_due_) {
            uint32_t closing = find_free_entry(current_);
            if (closing != NO_ENTRY) {
                current_ = closing;
                ++extent_;
                start_entry();
            }
        }
        transaction_.directory_touched();
        if (!image_.write_at(directory_, DIR_SIZE, block_offset(0))) {
            return transaction_.fail(job_error::IMAGE_WRITE, job_step::WRITE_DIRECTORY);
        }
        return transaction_.commit();
    }

  private:
    uint8_t* entry_at(uint32_t index) { return directory_ + index * DIR_ENTRY_SIZE; }

    // The first free entry from `lowest` up; entries below it are not looked at.
    uint32_t find_free_entry(uint32_t lowest) {
        for (uint32_t index = lowest; index < DIR_ENTRIES; ++index) {
            if (!entry_in_use(entry_at(index))) {
                return index;
            }
        }
        return NO_ENTRY;
    }

    void start_entry() {
        uint8_t* entry = entry_at(current_);
        std::memset(entry, 0, DIR_ENTRY_SIZE);
        entry[STATUS_OFFSET] = name_.user;
        std::memcpy(entry + NAME_OFFSET, name_.name, NAME_SIZE);
        std::memcpy(entry + EXT_OFFSET, name_.ext, EXT_SIZE);
        const bool bits[EXT_SIZE] = {attributes_.read_only, attributes_.system,
                                     attributes_.archived};
        for (uint32_t i = 0; i < EXT_SIZE; ++i) {
            entry[EXT_OFFSET + i] =
                static_cast<uint8_t>(entry[EXT_OFFSET + i] | (bits[i] ? READ_ONLY_BIT : 0));
        }
        entry[EXTENT_OFFSET] = extent_;
        slot_ = 0;
        entry_due_ = false;
    }

    // Gives one piece of the source (1 to BLOCK_SIZE bytes) its block and its place in the
    // chain; false when no entry or block is left for it.
    bool place_piece(uint32_t piece_size, uint16_t* block) {
        if (entry_due_) {
            uint32_t next = find_free_entry(current_);
            if (next == NO_ENTRY) {
                return false;
            }
            current_ = next;
            ++extent_;
            start_entry();
        }
        uint32_t found = next_block_;
        while (found <= LAST_BLOCK && map_.used[found]) {
            ++found;
        }
        if (found > LAST_BLOCK) {
            return false;
        }
        map_.used[found] = true;
        next_block_ = found + 1;
        *block = static_cast<uint16_t>(found);
        uint8_t* entry = entry_at(current_);
        entry[RECORDS_OFFSET] =
            static_cast<uint8_t>(entry[RECORDS_OFFSET] + piece_size / RECORD_SIZE +
                                 (piece_size % RECORD_SIZE != 0 ? 1 : 0));
        set_entry_block(entry, slot_++, *block);
        entry_due_ = slot_ == BLOCKS_PER_ENTRY;
        return true;
    }

    // One transfer for each run of consecutive block numbers.
    bool write_pieces(const uint16_t* blocks, uint32_t pieces) {
        uint32_t first = 0;
        while (first < pieces) {
            uint32_t count = 1;
            while (first + count < pieces && blocks[first + count] == blocks[first] + count) {
                ++count;
            }
            if (!image_.write_at(chunk_ + first * BLOCK_SIZE, size_t{count} * BLOCK_SIZE,
                                 block_offset(blocks[first]))) {
                return false;
            }
            first += count;
        }
        return true;
    }

    job_result disk_full() {
        job_result result;
        result.error = job_error::DISK_FULL;
        result.undo_failed = !transaction_.undo();
        return result;
    }

    image_store& image_;
    const entry_name& name_;
    const file_attributes& attributes_;
    store_transaction transaction_;
    uint8_t directory_[DIR_SIZE];
    block_map map_;
    uint32_t current_ = 0;
    uint32_t slot_ = 0;
    uint8_t extent_ = 0;
    bool entry_due_ = false;  // the current entry's eighth slot is filled
    uint32_t next_block_ = FIRST_DATA_BLOCK;
    uint8_t chunk_[CHUNK_SIZE];
};

}  // namespace

job_result put_file(image_store& image, const entry_name& name, byte_source& source,
                    const file_attributes& attributes) {
    job_result result;
    if (!is_usable_name(name)) {
        result.error = job_error::BAD_NAME;
        return result;
    }
    image_directory loaded;
    result = read_directory_bytes(image, image_use::WRITE, &loaded);
    if (!result.ok()) {
        return result;
    }
    chain_writer writer(image, loaded, name, attributes);
    if (!writer.free_old_copies()) {
        result.error = job_error::READ_ONLY;
        return result;
    }
    return writer.write(source);
}

}  // namespace odi
