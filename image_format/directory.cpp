#include "directory.h"

#include <cstring>

#include "block_map.h"

namespace odi {

namespace {

constexpr uint8_t ATTRIBUTE_MASK = 0x7F;
constexpr uint8_t NO_ENTRY = 0xFF;  // beyond every entry index
constexpr int16_t NO_CHAIN = -1;

const uint8_t* entry_at(const uint8_t* directory, uint32_t index) {
    return directory + index * DIR_ENTRY_SIZE;
}

// Entries of one file share user number, name and extension, attribute bits aside.
bool same_key(const uint8_t* a, const uint8_t* b) {
    if (a[STATUS_OFFSET] != b[STATUS_OFFSET]) {
        return false;
    }
    for (uint32_t i = NAME_OFFSET; i < EXTENT_OFFSET; ++i) {
        if ((a[i] & ATTRIBUTE_MASK) != (b[i] & ATTRIBUTE_MASK)) {
            return false;
        }
    }
    return true;
}

// The first and last non-zero block slots of an entry; 0 when it lists none.
uint16_t first_listed_block(const uint8_t* raw) {
    for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
        if (uint16_t block = entry_block(raw, slot)) {
            return block;
        }
    }
    return 0;
}

uint16_t last_listed_block(const uint8_t* raw) {
    for (uint32_t slot = BLOCKS_PER_ENTRY; slot-- > 0;) {
        if (uint16_t block = entry_block(raw, slot)) {
            return block;
        }
    }
    return 0;
}

// A chain while it is being built.
struct growing_chain {
    uint8_t first_entry;
    uint8_t last_entry;
    uint32_t first_extent;
    uint32_t last_extent;
    uint16_t last_block;  // the highest-placed block of the chain so far, 0 when none
};

// How well a chain fits as the one an entry continues; greater is better, compared field by
// field. Writers fill a file's entries and blocks in rising order, so a chain that ends below
// the entry, in the directory and on the disk, is the likely one, the nearest first.
struct chain_fit {
    bool whole;          // starts at extent 0 (over a fragment of a repeated extent)
    bool full;           // its last entry is full, as a non-last entry must be
    bool blocks_before;  // its last block lies below the entry's first
    uint32_t block_closeness;
    bool index_before;  // its last entry lies before this one
    uint32_t index_closeness;
};

bool better_fit(const chain_fit& a, const chain_fit& b) {
    if (a.whole != b.whole) {
        return a.whole;
    }
    if (a.full != b.full) {
        return a.full;
    }
    if (a.blocks_before != b.blocks_before) {
        return a.blocks_before;
    }
    if (a.block_closeness != b.block_closeness) {
        return a.block_closeness > b.block_closeness;
    }
    if (a.index_before != b.index_before) {
        return a.index_before;
    }
    return a.index_closeness > b.index_closeness;
}

class decoder {
  public:
    decoder(const uint8_t* directory, directory_catalog* catalog, int64_t image_length)
        : directory_(directory), catalog_(catalog), image_length_(image_length) {}

    void run() {
        // Only the counts and the per-entry map are cleared: the arrays are filled up to them.
        catalog_->file_count = 0;
        catalog_->problem_count = 0;
        catalog_->free_entries = 0;
        catalog_->free_blocks = 0;
        catalog_->image_length = image_length_;
        for (int16_t& file : catalog_->file_of_entry) {
            file = NO_FILE_INDEX;
        }
        build_chains();
        list_files();
        if (image_length_ != IMAGE_SIZE) {
            add(problem_kind::IMAGE_LENGTH, 0, 0);
        }
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            check_entry(index);
        }
        count_free_space();
    }

  private:
    const uint8_t* entry(uint32_t index) const { return entry_at(directory_, index); }

    // Entries of files, by extent number and then by index: each chain then grows one extent
    // at a time, and entries written out of order (a freed entry reused as a file grew) find
    // their chain all the same.
    uint32_t sorted_file_entries(uint8_t order[DIR_ENTRIES]) const {
        uint32_t count = 0;
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            if (!is_file_entry(entry(index))) {
                continue;
            }
            uint32_t extent = entry_extent_number(entry(index));
            uint32_t at = count++;
            for (; at > 0 && entry_extent_number(entry(order[at - 1])) > extent; --at) {
                order[at] = order[at - 1];
            }
            order[at] = static_cast<uint8_t>(index);
        }
        return count;
    }

    // The chain that the entry at `index` continues: one of its key that ends one extent lower,
    // the best fitting; NO_CHAIN when none does.
    int16_t chain_continued_by(uint32_t index) const {
        const uint8_t* raw = entry(index);
        uint32_t extent = entry_extent_number(raw);
        uint16_t first_block = first_listed_block(raw);
        int16_t best = NO_CHAIN;
        chain_fit best_fit{};
        for (uint32_t c = 0; c < chain_count_; ++c) {
            const growing_chain& chain = chains_[c];
            if (chain.last_extent + 1 != extent || !same_key(entry(chain.first_entry), raw)) {
                continue;
            }
            chain_fit fit{};
            fit.whole = chain.first_extent == 0;
            fit.full = entry_records(entry(chain.last_entry)) == RECORDS_PER_ENTRY;
            fit.blocks_before =
                first_block != 0 && chain.last_block != 0 && chain.last_block < first_block;
            fit.block_closeness =
                fit.blocks_before ? 0xFFFFu - (first_block - chain.last_block) : 0;
            fit.index_before = chain.last_entry < index;
            fit.index_closeness = fit.index_before ? DIR_ENTRIES - (index - chain.last_entry) : 0;
            if (best == NO_CHAIN || better_fit(fit, best_fit)) {
                best = static_cast<int16_t>(c);
                best_fit = fit;
            }
        }
        return best;
    }

    void build_chains() {
        for (uint8_t& next : next_entry_) {
            next = NO_ENTRY;
        }
        for (int16_t& chain : chain_starting_at_) {
            chain = NO_CHAIN;
        }
        uint8_t order[DIR_ENTRIES];
        uint32_t count = sorted_file_entries(order);
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t index = order[k];
            const uint8_t* raw = entry(index);
            uint32_t extent = entry_extent_number(raw);
            uint16_t last_block = last_listed_block(raw);
            int16_t c = extent == 0 ? NO_CHAIN : chain_continued_by(index);
            if (c == NO_CHAIN) {
                // Extent 0, or an entry whose chain lost the extent before it: a chain of its own.
                c = static_cast<int16_t>(chain_count_++);
                chains_[c] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index), extent,
                              extent, last_block};
                chain_starting_at_[index] = c;
                continue;
            }
            growing_chain& chain = chains_[c];
            next_entry_[chain.last_entry] = static_cast<uint8_t>(index);
            chain.last_entry = static_cast<uint8_t>(index);
            chain.last_extent = extent;
            if (last_block != 0) {
                chain.last_block = last_block;
            }
        }
    }

    // Files are listed in the order of their first entry.
    void list_files() {
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            if (chain_starting_at_[index] != NO_CHAIN) {
                add_file(chains_[chain_starting_at_[index]]);
            }
        }
    }

    void add_file(const growing_chain& chain) {
        auto f = static_cast<int16_t>(catalog_->file_count++);
        file_chain& file = catalog_->files[f];
        const uint8_t* first = entry(chain.first_entry);
        file.user = first[STATUS_OFFSET];
        std::memcpy(file.name, first + NAME_OFFSET, NAME_SIZE);
        std::memcpy(file.ext, first + EXT_OFFSET, EXT_SIZE);
        file.first_extent = chain.first_extent;
        file.entry_count = 0;
        file.block_count = 0;
        uint32_t records = 0;
        for (uint32_t index = chain.first_entry; index != NO_ENTRY; index = next_entry_[index]) {
            file.entries[file.entry_count++] = static_cast<uint8_t>(index);
            catalog_->file_of_entry[index] = f;
            const uint8_t* raw = entry(index);
            records += entry_records(raw);
            for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
                file.block_count += entry_block(raw, slot) != 0;
            }
        }
        // Byte 13 of the last entry: how much of the last record is used, when it is 1 to 127.
        file.size = records * RECORD_SIZE;
        uint32_t last_bytes = entry(chain.last_entry)[LAST_RECORD_BYTES_OFFSET];
        if (records > 0 && last_bytes >= 1 && last_bytes < RECORD_SIZE) {
            file.size -= RECORD_SIZE - last_bytes;
        }
    }

    void add(problem_kind kind, uint32_t index, uint32_t value, uint32_t detail = 0,
             int16_t other_file = NO_FILE_INDEX, uint32_t other_entry = 0) {
        if (catalog_->problem_count < MAX_PROBLEMS) {
            directory_problem& problem = catalog_->problems[catalog_->problem_count];
            problem.kind = kind;
            problem.entry = static_cast<uint8_t>(index);
            problem.other_entry = static_cast<uint8_t>(other_entry);
            problem.file =
                kind == problem_kind::IMAGE_LENGTH ? NO_FILE_INDEX : catalog_->file_of_entry[index];
            problem.other_file = other_file;
            problem.value = value;
            problem.detail = detail;
        }
        ++catalog_->problem_count;
    }

    void check_entry(uint32_t index) {
        const uint8_t* raw = entry(index);
        if (!entry_in_use(raw)) {
            return;
        }
        if (!is_file_entry(raw)) {
            // Not a file: its bytes need not be a name or blocks at all.
            add(problem_kind::BAD_STATUS, index, raw[STATUS_OFFSET]);
            return;
        }
        int16_t f = catalog_->file_of_entry[index];
        const file_chain& file = catalog_->files[f];
        if (file.entries[0] == index) {
            check_name(index, raw);
            check_chain_start(index, f);
        }
        check_blocks(index, raw);
        check_records(index, raw);
        if (file.entries[file.entry_count - 1] != index && entry_records(raw) < RECORDS_PER_ENTRY &&
            !closed_by_empty_entry(file, index)) {
            add(problem_kind::SHORT_EXTENT, index, entry_records(raw), entry_extent_number(raw));
        }
    }

    // dskput starts a new entry as soon as one's eighth slot is filled, so a file whose last
    // block lands in slot 8 ends with a short entry of 8 blocks and then an empty one: its
    // true end, not a gap.
    bool closed_by_empty_entry(const file_chain& file, uint32_t index) const {
        if (file.entry_count < 2 || file.entries[file.entry_count - 2] != index) {
            return false;
        }
        const uint8_t* last = entry(file.entries[file.entry_count - 1]);
        if (last[RECORDS_OFFSET] != 0) {
            return false;
        }
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            if (entry_block(last, slot) != 0 || entry_block(entry(index), slot) == 0) {
                return false;
            }
        }
        return true;
    }

    // The first fault of the name, then of the extension.
    void check_name(uint32_t index, const uint8_t* raw) {
        static constexpr char FORBIDDEN[] = "<>.,;:=?*[]|";
        const uint32_t fields[2][2] = {{NAME_OFFSET, NAME_SIZE}, {EXT_OFFSET, EXT_SIZE}};
        for (const auto& field : fields) {
            bool space_seen = false;
            for (uint32_t i = field[0]; i < field[0] + field[1]; ++i) {
                uint8_t byte = raw[i] & ATTRIBUTE_MASK;
                if (byte < 0x20 || byte == 0x7F) {
                    add(problem_kind::NAME_CONTROL_CHARACTER, index, byte);
                } else if (std::memchr(FORBIDDEN, byte, sizeof FORBIDDEN - 1)) {
                    add(problem_kind::NAME_FORBIDDEN_CHARACTER, index, byte);
                } else if (byte >= 'a' && byte <= 'z') {
                    add(problem_kind::NAME_LOWER_CASE, index, byte);
                } else if (space_seen && byte != ' ') {
                    add(problem_kind::NAME_EMBEDDED_SPACE, index, ' ');
                } else {
                    space_seen = space_seen || byte == ' ';
                    continue;
                }
                return;
            }
        }
        if ((raw[NAME_OFFSET] & ATTRIBUTE_MASK) == ' ') {
            add(problem_kind::NAME_BLANK, index, ' ');
        }
    }

    // A chain that does not start at extent 0 lost its beginning, or repeats an extent that
    // another chain of its name holds; one that does may be a second copy of a name.
    void check_chain_start(uint32_t index, int16_t f) {
        const file_chain& file = catalog_->files[f];
        uint32_t start = file.first_extent;
        uint32_t lowest_missing = 0;
        for (uint32_t g = 0; g < catalog_->file_count; ++g) {
            const file_chain& other = catalog_->files[g];
            if (static_cast<int16_t>(g) == f ||
                !same_key(entry(other.entries[0]), entry(file.entries[0]))) {
                continue;
            }
            uint32_t other_last = other.first_extent + other.entry_count - 1;
            if (start == 0) {
                if (other.first_extent == 0 && other.entries[0] < index) {
                    add(problem_kind::SAME_NAME, index, 0, 0, static_cast<int16_t>(g),
                        other.entries[0]);
                    return;
                }
                continue;
            }
            if (start >= other.first_extent && start <= other_last) {
                add(problem_kind::REPEATED_EXTENT, index, start, 0, static_cast<int16_t>(g),
                    other.entries[start - other.first_extent]);
                return;
            }
            // Not holding `start`, a chain of this name that begins below it ends below it.
            if (other.first_extent < start && other_last + 1 > lowest_missing) {
                lowest_missing = other_last + 1;
            }
        }
        if (start != 0) {
            add(problem_kind::MISSING_EXTENT, index, lowest_missing, start);
        }
    }

    void check_blocks(uint32_t index, const uint8_t* raw) {
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            uint16_t block = entry_block(raw, slot);
            if (block == 0) {
                continue;
            }
            if (block < FIRST_DATA_BLOCK || block > LAST_BLOCK) {
                add(problem_kind::BLOCK_OUT_OF_RANGE, index, block);
                continue;
            }
            if (owner_[block] != 0) {
                uint32_t first = owner_[block] - 1u;
                add(problem_kind::BLOCK_TWICE, index, block, 0, catalog_->file_of_entry[first],
                    first);
            } else {
                owner_[block] = static_cast<uint8_t>(index + 1);
            }
            if (block_offset(block) + int64_t{BLOCK_SIZE} > image_length_) {
                add(problem_kind::BLOCK_PAST_END, index, block);
            }
        }
    }

    // The records of an entry need the first ceil(records / 16) slots, and only those.
    void check_records(uint32_t index, const uint8_t* raw) {
        if (raw[RECORDS_OFFSET] > RECORDS_PER_ENTRY) {
            add(problem_kind::TOO_MANY_RECORDS, index, raw[RECORDS_OFFSET]);
        }
        uint32_t records = entry_records(raw);
        uint32_t needed = (records + RECORDS_PER_BLOCK - 1) / RECORDS_PER_BLOCK;
        uint32_t listed = 0;
        uint16_t past = 0;
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            uint16_t block = entry_block(raw, slot);
            if (slot < needed) {
                listed += block != 0;
            } else if (block != 0 && past == 0) {
                past = block;
            }
        }
        if (listed < needed) {
            add(problem_kind::TOO_FEW_BLOCKS, index, records, listed);
        }
        if (past != 0) {
            add(problem_kind::BLOCKS_PAST_RECORDS, index, past, records);
        }
    }

    // Free space as the writer sees it: the one map of used blocks.
    void count_free_space() {
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            catalog_->free_entries += !entry_in_use(entry(index));
        }
        block_map map;
        map_used_blocks(directory_, &map);
        catalog_->free_blocks = count_free_blocks(map);
    }

    const uint8_t* directory_;
    directory_catalog* catalog_;
    int64_t image_length_;
    uint32_t chain_count_ = 0;
    growing_chain chains_[DIR_ENTRIES];
    uint8_t next_entry_[DIR_ENTRIES];         // the entry of the next extent, or NO_ENTRY
    int16_t chain_starting_at_[DIR_ENTRIES];  // the chain whose first entry this is
    uint8_t owner_[BLOCK_COUNT] = {};         // 1 + the entry that listed a block first; 0: none
};

}  // namespace

void decode_directory(const uint8_t directory[DIR_SIZE], directory_catalog* catalog,
                      int64_t image_length) {
    decoder(directory, catalog, image_length).run();
}

void format_shown_name(const file_chain& file, char shown[SHOWN_NAME_SIZE], bool with_user) {
    uint32_t length = 0;
    if (with_user && file.user != 0) {
        if (file.user >= 10) {
            shown[length++] = '1';
        }
        shown[length++] = static_cast<char>('0' + file.user % 10);
        shown[length++] = ':';
    }
    auto append_field = [&](const uint8_t* field, uint32_t size) {
        uint32_t used = size;
        while (used > 0 && (field[used - 1] & ATTRIBUTE_MASK) == ' ') {
            --used;
        }
        for (uint32_t i = 0; i < used; ++i) {
            // A NUL would end the name early: shown as '?', as any control byte may be.
            char byte = static_cast<char>(field[i] & ATTRIBUTE_MASK);
            shown[length++] = byte == '\0' ? '?' : byte;
        }
        return used;
    };
    append_field(file.name, NAME_SIZE);
    uint32_t ext_at = length;
    shown[length++] = '.';
    if (append_field(file.ext, EXT_SIZE) == 0) {
        length = ext_at;
    }
    shown[length] = '\0';
}

}  // namespace odi
