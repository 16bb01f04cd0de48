#include "directory.h"

#include <cstring>

namespace {

constexpr uint8_t ATTRIBUTE_MASK = 0x7F;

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

class decoder {
  public:
    decoder(const uint8_t* directory, directory_catalog* catalog)
        : directory_(directory), catalog_(catalog) {}

    void run() {
        std::memset(catalog_, 0, sizeof *catalog_);
        for (int16_t& file : catalog_->file_of_entry) {
            file = NO_FILE_INDEX;
        }
        build_chains();
        order_chains();
        check_entries();
        check_chains();
        count_free_space();
    }

  private:
    const uint8_t* entry(uint32_t index) const { return entry_at(directory_, index); }

    uint32_t last_extent(const file_chain& chain) const {
        return chain.first_extent + chain.entry_count - 1;
    }

    const uint8_t* last_entry(const file_chain& chain) const {
        return entry(chain.entries[chain.entry_count - 1]);
    }

    void start_chain(uint32_t index) {
        file_chain& chain = catalog_->files[catalog_->file_count++];
        const uint8_t* raw = entry(index);
        chain.user = raw[STATUS_OFFSET];
        std::memcpy(chain.name, raw + NAME_OFFSET, NAME_SIZE);
        std::memcpy(chain.ext, raw + EXT_OFFSET, EXT_SIZE);
        chain.first_extent = entry_extent_number(raw);
        chain.entry_count = 1;
        chain.entries[0] = static_cast<uint8_t>(index);
        placed_[index] = true;
    }

    void append(file_chain& chain, uint32_t index) {
        chain.entries[chain.entry_count++] = static_cast<uint8_t>(index);
        placed_[index] = true;
    }

    // The chain an entry continues: same key, its last extent one below this one's. With
    // `before_only`, only chains whose last entry lies below this one, the nearest first: a file
    // put twice keeps each entry with the copy written around it.
    file_chain* chain_continued_by(uint32_t index, bool before_only) {
        const uint8_t* raw = entry(index);
        uint32_t extent = entry_extent_number(raw);
        file_chain* best = nullptr;
        for (uint32_t f = 0; f < catalog_->file_count; ++f) {
            file_chain& chain = catalog_->files[f];
            uint32_t last = chain.entries[chain.entry_count - 1];
            if (!same_key(entry(chain.entries[0]), raw) || last_extent(chain) + 1 != extent) {
                continue;
            }
            if (before_only) {
                if (last < index && (!best || last > best->entries[best->entry_count - 1])) {
                    best = &chain;
                }
            } else if (!best) {
                best = &chain;
            }
        }
        return best;
    }

    void build_chains() {
        // Entries in directory order: each extent 0 starts a file, each later extent joins the
        // nearest file before it that ends one extent lower.
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            if (!is_file_entry(entry(index))) {
                continue;
            }
            if (entry_extent_number(entry(index)) == 0) {
                start_chain(index);
            } else if (file_chain* chain = chain_continued_by(index, true)) {
                append(*chain, index);
            }
        }
        // Entries written out of order (a freed entry reused by a growing file) join any file
        // that they continue.
        for (bool progress = true; progress;) {
            progress = false;
            for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
                if (is_file_entry(entry(index)) && !placed_[index]) {
                    if (file_chain* chain = chain_continued_by(index, false)) {
                        append(*chain, index);
                        progress = true;
                    }
                }
            }
        }
        // What is left has lost its beginning: lowest extents first, each starts or continues
        // a chain of its own.
        for (;;) {
            int32_t lowest = -1;
            for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
                if (is_file_entry(entry(index)) && !placed_[index] &&
                    (lowest < 0 || entry_extent_number(entry(index)) <
                                       entry_extent_number(entry(static_cast<uint32_t>(lowest))))) {
                    lowest = static_cast<int32_t>(index);
                }
            }
            if (lowest < 0) {
                break;
            }
            auto index = static_cast<uint32_t>(lowest);
            if (file_chain* chain = chain_continued_by(index, false);
                chain && chain->first_extent != 0) {
                append(*chain, index);
            } else {
                start_chain(index);
            }
        }
    }

    // Files are listed in the order of their first entry.
    void order_chains() {
        file_chain* files = catalog_->files;
        for (uint32_t i = 1; i < catalog_->file_count; ++i) {
            for (uint32_t j = i; j > 0 && files[j - 1].entries[0] > files[j].entries[0]; --j) {
                file_chain moved = files[j];
                files[j] = files[j - 1];
                files[j - 1] = moved;
            }
        }
        for (uint32_t f = 0; f < catalog_->file_count; ++f) {
            file_chain& chain = files[f];
            uint32_t records = 0;
            for (uint32_t k = 0; k < chain.entry_count; ++k) {
                const uint8_t* raw = entry(chain.entries[k]);
                catalog_->file_of_entry[chain.entries[k]] = static_cast<int16_t>(f);
                records += entry_records(raw);
                for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
                    chain.block_count += entry_block(raw, slot) != 0;
                }
            }
            chain.size = records * RECORD_SIZE;
            uint32_t last_bytes = last_entry(chain)[LAST_RECORD_BYTES_OFFSET];
            if (records > 0 && last_bytes >= 1 && last_bytes < RECORD_SIZE) {
                chain.size -= RECORD_SIZE - last_bytes;
            }
        }
    }

    void add(problem_kind kind, uint32_t index, uint32_t value, int16_t other_file = NO_FILE_INDEX,
             uint32_t other_entry = 0) {
        if (catalog_->problem_count < MAX_PROBLEMS) {
            directory_problem& problem = catalog_->problems[catalog_->problem_count];
            problem.kind = kind;
            problem.entry = static_cast<uint8_t>(index);
            problem.file = catalog_->file_of_entry[index];
            problem.other_file = other_file;
            problem.other_entry = static_cast<uint8_t>(other_entry);
            problem.value = value;
        }
        ++catalog_->problem_count;
    }

    static bool addressable(uint8_t byte) {
        static constexpr char FORBIDDEN[] = "<>.,;:=?*[]|";
        return byte >= 0x20 && byte != 0x7F && !std::memchr(FORBIDDEN, byte, sizeof FORBIDDEN - 1);
    }

    // The first byte that makes a field unusable: a control character, a forbidden sign, or a
    // space with anything but spaces after it. 0 when the field is sound.
    static uint32_t bad_field_byte(const uint8_t* field, uint32_t size) {
        bool space_seen = false;
        for (uint32_t i = 0; i < size; ++i) {
            uint8_t byte = field[i] & ATTRIBUTE_MASK;
            if (!addressable(byte) || (space_seen && byte != ' ')) {
                return byte == 0 ? 0x100 : byte;  // a NUL is a fault too; 0x100 stands for it
            }
            space_seen = space_seen || byte == ' ';
        }
        return 0;
    }

    void check_entries() {
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            const uint8_t* raw = entry(index);
            if (!entry_in_use(raw)) {
                continue;
            }
            if (!is_file_entry(raw)) {
                add(problem_kind::BAD_STATUS, index, raw[STATUS_OFFSET]);
                continue;
            }
            uint32_t bad = bad_field_byte(raw + NAME_OFFSET, NAME_SIZE);
            if (bad == 0) {
                bad = bad_field_byte(raw + EXT_OFFSET, EXT_SIZE);
            }
            if (bad == 0 && (raw[NAME_OFFSET] & ATTRIBUTE_MASK) == ' ') {
                bad = ' ';  // a blank name
            }
            if (bad != 0) {
                add(problem_kind::BAD_NAME, index, bad == 0x100 ? 0 : bad);
            }
            check_blocks(index, raw);
            uint32_t records = raw[RECORDS_OFFSET];
            if (records > RECORDS_PER_ENTRY) {
                add(problem_kind::TOO_MANY_RECORDS, index, records);
            }
            uint32_t needed = (entry_records(raw) + RECORDS_PER_BLOCK - 1) / RECORDS_PER_BLOCK;
            for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
                bool holds = entry_block(raw, slot) != 0;
                if (slot < needed && !holds) {
                    add(problem_kind::TOO_FEW_BLOCKS, index, records);
                    break;
                }
                if (slot >= needed && holds) {
                    add(problem_kind::BLOCKS_PAST_RECORDS, index, slot);
                    break;
                }
            }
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
                add(problem_kind::BLOCK_TWICE, index, block, catalog_->file_of_entry[first], first);
            } else {
                owner_[block] = static_cast<uint8_t>(index + 1);
            }
        }
    }

    void check_chains() {
        for (uint32_t f = 0; f < catalog_->file_count; ++f) {
            const file_chain& chain = catalog_->files[f];
            uint32_t first = chain.entries[0];
            if (chain.first_extent != 0) {
                int16_t holder = holder_of_extent(chain, chain.first_extent);
                if (holder != NO_FILE_INDEX) {
                    add(problem_kind::REPEATED_EXTENT, first, chain.first_extent, holder);
                } else {
                    add(problem_kind::MISSING_EXTENT, first, 0);
                }
            }
            for (uint32_t k = 0; k + 1 < chain.entry_count; ++k) {
                const uint8_t* raw = entry(chain.entries[k]);
                if (raw[RECORDS_OFFSET] != RECORDS_PER_ENTRY) {
                    add(problem_kind::SHORT_EXTENT, chain.entries[k], raw[RECORDS_OFFSET]);
                }
            }
            for (uint32_t g = 0; g < f; ++g) {
                if (same_key(entry(catalog_->files[g].entries[0]), entry(first))) {
                    add(problem_kind::SAME_NAME, first, 0, static_cast<int16_t>(g),
                        catalog_->files[g].entries[0]);
                    break;
                }
            }
        }
    }

    // Another chain of the same name that holds extent `extent`.
    int16_t holder_of_extent(const file_chain& chain, uint32_t extent) const {
        for (uint32_t g = 0; g < catalog_->file_count; ++g) {
            const file_chain& other = catalog_->files[g];
            if (&other != &chain && same_key(entry(other.entries[0]), entry(chain.entries[0])) &&
                extent >= other.first_extent && extent <= last_extent(other)) {
                return static_cast<int16_t>(g);
            }
        }
        return NO_FILE_INDEX;
    }

    // The map dskput builds: a block is taken when any entry in use lists it.
    void count_free_space() {
        bool taken[BLOCK_COUNT] = {};
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            const uint8_t* raw = entry(index);
            if (!entry_in_use(raw)) {
                ++catalog_->free_entries;
                continue;
            }
            for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
                uint16_t block = entry_block(raw, slot);
                if (block < BLOCK_COUNT) {
                    taken[block] = true;
                }
            }
        }
        for (uint32_t block = FIRST_DATA_BLOCK; block <= LAST_BLOCK; ++block) {
            catalog_->free_blocks += !taken[block];
        }
    }

    const uint8_t* directory_;
    directory_catalog* catalog_;
    bool placed_[DIR_ENTRIES] = {};
    uint8_t owner_[BLOCK_COUNT] = {};  // 1 + the entry that listed a block first; 0: none yet
};

}  // namespace

void decode_directory(const uint8_t directory[DIR_SIZE], directory_catalog* catalog) {
    decoder(directory, catalog).run();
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
            shown[length++] = static_cast<char>(field[i] & ATTRIBUTE_MASK);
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
