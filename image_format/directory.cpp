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

// Whether all eight block slots of an entry are in use.
bool all_slots_used(const uint8_t* raw) {
    for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
        if (entry_block(raw, slot) == 0) {
            return false;
        }
    }
    return true;
}

// An entry that holds nothing: no records and no block, as a closing entry is.
bool is_empty_entry(const uint8_t* raw) {
    if (raw[RECORDS_OFFSET] != 0) {
        return false;
    }
    for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
        if (entry_block(raw, slot) != 0) {
            return false;
        }
    }
    return true;
}

// A chain while it is being built.
struct growing_chain {
    uint8_t first_entry;
    uint8_t last_entry;
    uint32_t first_extent;
    uint32_t last_extent;
};

// A problem found for an entry before its turn comes in the report.
struct pending_problem {
    problem_kind kind;
    bool set;
    uint8_t other_entry;
    int16_t other_chain;
    uint32_t value;
    uint32_t detail;
};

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
        judge_fragments();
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
    uint32_t extent_of(uint32_t index) const { return entry_extent_number(entry(index)); }

    // Each name's entries, in directory order, make its copies and then its fragments.
    void build_chains() {
        for (uint8_t& next : next_entry_) {
            next = NO_ENTRY;
        }
        for (int16_t& chain : chain_starting_at_) {
            chain = NO_CHAIN;
        }
        bool seen[DIR_ENTRIES] = {};
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            if (seen[index] || !is_file_entry(entry(index))) {
                continue;
            }
            key_size_ = 0;
            for (uint32_t other = index; other < DIR_ENTRIES; ++other) {
                if (is_file_entry(entry(other)) && same_key(entry(index), entry(other))) {
                    key_entries_[key_size_++] = static_cast<uint8_t>(other);
                    seen[other] = true;
                }
            }
            chain_key();
        }
    }

    // The chains of one name, from the entries in key_entries_.
    void chain_key() {
        for (uint32_t k = 0; k < key_size_; ++k) {
            taken_[k] = false;
        }
        // Copies: each from the first extent 0 left.
        for (int32_t first; (first = first_left(0, false)) >= 0;) {
            grow_chain(static_cast<uint32_t>(first));
        }
        // Fragments: each from the lowest extent left, the first entry of it.
        for (;;) {
            bool any = false;
            uint32_t lowest = 0;
            for (uint32_t k = 0; k < key_size_; ++k) {
                uint32_t extent = extent_of(key_entries_[k]);
                if (!taken_[k] && (!any || extent < lowest)) {
                    lowest = extent;
                    any = true;
                }
            }
            if (!any) {
                return;
            }
            grow_chain(static_cast<uint32_t>(first_left(lowest, false)));
        }
    }

    // The position in key_entries_ of the first entry left of `extent` (an empty one when
    // `empty_only`), or -1.
    int32_t first_left(uint32_t extent, bool empty_only) const {
        for (uint32_t k = 0; k < key_size_; ++k) {
            uint32_t index = key_entries_[k];
            if (!taken_[k] && extent_of(index) == extent &&
                (!empty_only || is_empty_entry(entry(index)))) {
                return static_cast<int32_t>(k);
            }
        }
        return -1;
    }

    // A chain from key_entries_[first], one extent at a time by the system's lookup.
    void grow_chain(uint32_t first) {
        taken_[first] = true;
        auto index = key_entries_[first];
        auto c = static_cast<int16_t>(chain_count_++);
        growing_chain& chain = chains_[c];
        chain = {index, index, extent_of(index), extent_of(index)};
        chain_starting_at_[index] = c;
        for (;;) {
            const uint8_t* last = entry(chain.last_entry);
            int32_t next = -1;
            if (entry_records(last) == RECORDS_PER_ENTRY) {
                next = first_left(chain.last_extent + 1, false);
            } else if (all_slots_used(last)) {
                next = first_left(chain.last_extent + 1, true);  // the closing entry
            }
            if (next < 0) {
                return;
            }
            taken_[next] = true;
            next_entry_[chain.last_entry] = key_entries_[next];
            chain.last_entry = key_entries_[next];
            ++chain.last_extent;
        }
    }

    // Files are listed in the order of their first entry.
    void list_files() {
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            int16_t c = chain_starting_at_[index];
            if (c != NO_CHAIN) {
                file_of_chain_[c] = static_cast<int16_t>(catalog_->file_count);
                add_file(chains_[c]);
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
        file.lost_extent = 0;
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

    bool same_name(const growing_chain& a, const growing_chain& b) const {
        return same_key(entry(a.first_entry), entry(b.first_entry));
    }

    // What each fragment is, told where it shows: a repeat of an extent that a chain built
    // before it holds; the tail of a chain that ended at a short entry just before it; or, for
    // want of both, the end of a gap. A file that ends full below a fragment of its name lost
    // the extent after its end.
    void judge_fragments() {
        for (pending_problem& problem : start_problem_) {
            problem.set = false;
        }
        for (pending_problem& problem : short_problem_) {
            problem.set = false;
        }
        for (uint32_t g = 0; g < chain_count_; ++g) {
            const growing_chain& fragment = chains_[g];
            if (fragment.first_extent == 0) {
                continue;
            }
            uint32_t start = fragment.first_extent;
            int16_t repeated = NO_CHAIN;
            int16_t ended_before = NO_CHAIN;
            uint32_t lowest_missing = 0;
            for (uint32_t h = 0; h < chain_count_; ++h) {
                const growing_chain& other = chains_[h];
                if (h == g || !same_name(other, fragment)) {
                    continue;
                }
                if (h < g && other.first_extent <= start && start <= other.last_extent &&
                    repeated == NO_CHAIN) {
                    repeated = static_cast<int16_t>(h);
                }
                if (other.last_extent + 1 == start && ended_before == NO_CHAIN) {
                    ended_before = static_cast<int16_t>(h);
                }
                if (other.last_extent < start && other.last_extent + 1 > lowest_missing) {
                    lowest_missing = other.last_extent + 1;
                }
                file_chain& file = catalog_->files[file_of_chain_[h]];
                if (other.first_extent == 0 && other.last_extent < start &&
                    entry_records(entry(other.last_entry)) == RECORDS_PER_ENTRY) {
                    file.lost_extent = other.last_extent + 1;
                }
            }
            if (repeated != NO_CHAIN) {
                const file_chain& holder = catalog_->files[file_of_chain_[repeated]];
                start_problem_[fragment.first_entry] = {problem_kind::REPEATED_EXTENT,
                                                        true,
                                                        holder.entries[start - holder.first_extent],
                                                        repeated,
                                                        start,
                                                        0};
            } else if (ended_before != NO_CHAIN) {
                // Only one fragment can start there without repeating another.
                uint8_t last = chains_[ended_before].last_entry;
                short_problem_[last] = {problem_kind::SHORT_EXTENT, true,     0, NO_CHAIN,
                                        entry_records(entry(last)), start - 1};
            } else {
                start_problem_[fragment.first_entry] = {
                    problem_kind::MISSING_EXTENT, true, 0, NO_CHAIN, lowest_missing, start};
            }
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

    void add(uint32_t index, const pending_problem& problem) {
        if (problem.set) {
            add(problem.kind, index, problem.value, problem.detail,
                problem.other_chain == NO_CHAIN ? NO_FILE_INDEX
                                                : file_of_chain_[problem.other_chain],
                problem.other_entry);
        }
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
        if (catalog_->files[f].entries[0] == index) {
            check_name(index, raw);
            check_same_name(index, f);
            add(index, start_problem_[index]);
        }
        check_blocks(index, raw);
        check_records(index, raw);
        add(index, short_problem_[index]);
    }

    // Copy 2 and on of a name: the system reads only copy 1, the first file of the name.
    void check_same_name(uint32_t index, int16_t f) {
        const file_chain& file = catalog_->files[f];
        if (is_fragment(file)) {
            return;
        }
        for (int16_t g = 0; g < f; ++g) {
            const file_chain& other = catalog_->files[g];
            if (!is_fragment(other) && same_key(entry(other.entries[0]), entry(index))) {
                add(problem_kind::SAME_NAME, index, 0, 0, g, other.entries[0]);
                return;
            }
        }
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
        if (raw[LAST_RECORD_BYTES_OFFSET] > RECORD_SIZE) {
            add(problem_kind::LAST_RECORD_BYTES, index, raw[LAST_RECORD_BYTES_OFFSET]);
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
    growing_chain chains_[DIR_ENTRIES];       // in the order built: copies, then fragments
    int16_t file_of_chain_[DIR_ENTRIES];      // a chain's index in the catalog's files
    uint8_t next_entry_[DIR_ENTRIES];         // the entry of the next extent, or NO_ENTRY
    int16_t chain_starting_at_[DIR_ENTRIES];  // the chain whose first entry this is
    uint8_t key_entries_[DIR_ENTRIES];        // the entries of the name being chained
    uint32_t key_size_ = 0;
    bool taken_[DIR_ENTRIES];                     // by position in key_entries_: already in a chain
    pending_problem start_problem_[DIR_ENTRIES];  // told at a fragment's first entry
    pending_problem short_problem_[DIR_ENTRIES];  // told at a chain's short last entry
    uint8_t owner_[BLOCK_COUNT] = {};  // 1 + the entry that listed a block first; 0: none
};

}  // namespace

void decode_directory(const uint8_t directory[DIR_SIZE], directory_catalog* catalog,
                      int64_t image_length) {
    decoder(directory, catalog, image_length).run();
}

void format_shown_name(const file_chain& file, char shown[SHOWN_NAME_SIZE], bool with_user,
                       shown_bytes bytes) {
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
            auto byte = static_cast<char>(field[i] & ATTRIBUTE_MASK);
            bool control = byte < 0x20 || byte == 0x7F;
            shown[length++] =
                byte == '\0' || (control && bytes == shown_bytes::PRINTABLE) ? '?' : byte;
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
