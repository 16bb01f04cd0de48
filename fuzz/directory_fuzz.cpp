// Drives the directory decoder and dskcheck's lines on arbitrary directories, and checks what
// every read-side tool relies on: each entry of a file in exactly one chain, chains of one key
// and consecutive extents that follow the system's lookup (each extent the first of its number
// left in directory order, a copy going on only after a full entry or, with its closing entry,
// an eighth slot), every copy after the first and every fragment reported, sizes that agree
// with the records, free space as dskput counts it, every block of a file in range or
// reported, problems in entry order, and every name and line short, terminated and printable.
//
// Input layout: the first 4,096 bytes are the directory (missing bytes read as 0xE5, a free
// entry); the next three, when present, the image's length, little-endian, modulo twice a disk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/problem_lines.h"
#include "fuzz_input.h"
#include "image_format/directory.h"

using namespace odi;

namespace {

uint8_t directory[DIR_SIZE];
directory_catalog catalog;

const uint8_t* entry_at(uint32_t index) {
    return directory + index * DIR_ENTRY_SIZE;
}

bool same_key(const uint8_t* a, const uint8_t* b) {
    if (a[STATUS_OFFSET] != b[STATUS_OFFSET]) {
        return false;
    }
    for (uint32_t i = NAME_OFFSET; i < EXTENT_OFFSET; ++i) {
        if ((a[i] & 0x7F) != (b[i] & 0x7F)) {
            return false;
        }
    }
    return true;
}

uint32_t trimmed_length(const uint8_t* field, uint32_t size) {
    while (size > 0 && (field[size - 1] & 0x7F) == ' ') {
        --size;
    }
    return size;
}

bool reported(problem_kind kind, uint32_t entry, uint32_t value) {
    for (uint32_t p = 0; p < catalog.problem_count; ++p) {
        const directory_problem& problem = catalog.problems[p];
        if (problem.kind == kind && problem.entry == entry && problem.value == value) {
            return true;
        }
    }
    return false;
}

bool reported_at(problem_kind kind, uint32_t entry) {
    for (uint32_t p = 0; p < catalog.problem_count; ++p) {
        if (catalog.problems[p].kind == kind && catalog.problems[p].entry == entry) {
            return true;
        }
    }
    return false;
}

bool empty_entry(const uint8_t* raw) {
    bool empty = raw[RECORDS_OFFSET] == 0;
    for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
        empty = empty && entry_block(raw, slot) == 0;
    }
    return empty;
}

bool all_slots_used(const uint8_t* raw) {
    bool used = true;
    for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
        used = used && entry_block(raw, slot) != 0;
    }
    return used;
}

// The system's lookup, seen from the result: every entry of a copy's extent (of a closing
// entry, every empty one) that lies before it is in a copy listed earlier; a copy ends only
// where no entry of the next extent is left for it; fragments hold no extent 0, and each
// is reported.
void check_lookup() {
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        const file_chain& file = catalog.files[f];
        const uint8_t* first = entry_at(file.entries[0]);
        auto in_earlier_copy = [&](uint32_t index) {
            int16_t g = catalog.file_of_entry[index];
            return g >= 0 && g < static_cast<int16_t>(f) && !is_fragment(catalog.files[g]);
        };
        // Entries of this key left when this chain was made (by copies listed before it).
        auto left = [&](uint32_t index) {
            return is_file_entry(entry_at(index)) && same_key(entry_at(index), first) &&
                   !in_earlier_copy(index);
        };
        for (uint32_t k = 0; k < file.entry_count; ++k) {
            const uint8_t* raw = entry_at(file.entries[k]);
            if (k + 1 < file.entry_count) {
                const uint8_t* next = entry_at(file.entries[k + 1]);
                bool full = entry_records(raw) == RECORDS_PER_ENTRY;
                CHECK(full ||
                      (all_slots_used(raw) && empty_entry(next) && k + 2 == file.entry_count));
            }
            if (is_fragment(file)) {
                continue;
            }
            bool closing =
                k > 0 && entry_records(entry_at(file.entries[k - 1])) < RECORDS_PER_ENTRY;
            for (uint32_t index = 0; index < file.entries[k]; ++index) {
                if (left(index) &&
                    entry_extent_number(entry_at(index)) == entry_extent_number(raw)) {
                    CHECK(closing && !empty_entry(entry_at(index)));
                }
            }
        }
        const uint8_t* last = entry_at(file.entries[file.entry_count - 1]);
        uint32_t next_extent = entry_extent_number(last) + 1;
        bool goes_on = entry_records(last) == RECORDS_PER_ENTRY;
        bool closes = !goes_on && all_slots_used(last);
        if (!is_fragment(file) && (goes_on || closes)) {
            for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
                if (left(index) && catalog.file_of_entry[index] != static_cast<int16_t>(f) &&
                    entry_extent_number(entry_at(index)) == next_extent) {
                    CHECK(closes && !empty_entry(entry_at(index)));
                }
            }
        }
        if (is_fragment(file)) {
            CHECK(file.lost_extent == 0);
            // Told at its first entry, or at the short end of a chain just before it.
            bool told = reported_at(problem_kind::MISSING_EXTENT, file.entries[0]) ||
                        reported_at(problem_kind::REPEATED_EXTENT, file.entries[0]);
            for (uint32_t index = 0; index < DIR_ENTRIES && !told; ++index) {
                told = is_file_entry(entry_at(index)) && same_key(entry_at(index), first) &&
                       entry_extent_number(entry_at(index)) + 1 == file.first_extent &&
                       reported_at(problem_kind::SHORT_EXTENT, index);
            }
            CHECK(told);
        } else {
            // Copy 2 and on name copy 1.
            int16_t copy_1 = NO_FILE_INDEX;
            for (uint32_t g = 0; g < f && copy_1 == NO_FILE_INDEX; ++g) {
                if (!is_fragment(catalog.files[g]) &&
                    same_key(entry_at(catalog.files[g].entries[0]), first)) {
                    copy_1 = static_cast<int16_t>(g);
                }
            }
            bool told = false;
            for (uint32_t p = 0; p < catalog.problem_count; ++p) {
                const directory_problem& problem = catalog.problems[p];
                if (problem.kind == problem_kind::SAME_NAME && problem.entry == file.entries[0]) {
                    CHECK(!told && problem.other_file == copy_1 &&
                          problem.other_entry == catalog.files[copy_1].entries[0]);
                    told = true;
                }
            }
            CHECK(told == (copy_1 != NO_FILE_INDEX));
            CHECK(file.lost_extent == 0 || file.lost_extent == next_extent);
        }
    }
}

void check_files() {
    CHECK(catalog.file_count <= DIR_ENTRIES);
    int chains_of_entry[DIR_ENTRIES] = {};
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        const file_chain& file = catalog.files[f];
        CHECK(file.entry_count >= 1 && file.entry_count <= DIR_ENTRIES);
        CHECK(f == 0 || catalog.files[f - 1].entries[0] < file.entries[0]);
        const uint8_t* first = entry_at(file.entries[0]);
        CHECK(file.user == first[STATUS_OFFSET] && file.user <= MAX_USER);
        uint32_t records = 0;
        uint32_t block_count = 0;
        for (uint32_t k = 0; k < file.entry_count; ++k) {
            uint32_t index = file.entries[k];
            CHECK(index < DIR_ENTRIES);
            ++chains_of_entry[index];
            CHECK(catalog.file_of_entry[index] == static_cast<int16_t>(f));
            const uint8_t* raw = entry_at(index);
            CHECK(same_key(raw, first));
            CHECK(entry_extent_number(raw) == file.first_extent + k);
            if (raw[LAST_RECORD_BYTES_OFFSET] > RECORD_SIZE) {
                CHECK(reported(problem_kind::LAST_RECORD_BYTES, index,
                               raw[LAST_RECORD_BYTES_OFFSET]));
            }
            records += entry_records(raw);
            for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
                uint16_t block = entry_block(raw, slot);
                block_count += block != 0;
                if (block != 0 && (block < FIRST_DATA_BLOCK || block > LAST_BLOCK)) {
                    CHECK(reported(problem_kind::BLOCK_OUT_OF_RANGE, index, block));
                }
            }
        }
        CHECK(file.block_count == block_count);
        CHECK(file.size <= records * RECORD_SIZE);
        CHECK(records == 0 ? file.size == 0 : file.size > (records - 1) * RECORD_SIZE);

        // The shown name: its prefix, the name and the extension without trailing spaces, a
        // dot between them, and no NUL before its end.
        uint32_t name_length = trimmed_length(file.name, NAME_SIZE);
        uint32_t ext_length = trimmed_length(file.ext, EXT_SIZE);
        for (bool with_user : {true, false}) {
            uint32_t prefix = !with_user || file.user == 0 ? 0 : file.user < 10 ? 2 : 3;
            char shown[SHOWN_NAME_SIZE + 8];
            std::memset(shown, 0x55, sizeof shown);
            format_shown_name(file, shown, with_user);
            CHECK(shown[SHOWN_NAME_SIZE] == 0x55);  // nothing written past the room
            CHECK(std::strlen(shown) ==
                  prefix + name_length + (ext_length > 0 ? 1 + ext_length : 0));
            CHECK(std::strlen(shown) < SHOWN_NAME_SIZE);
        }
    }
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        bool file_entry = is_file_entry(entry_at(index));
        CHECK(chains_of_entry[index] == (file_entry ? 1 : 0));
        CHECK(file_entry || catalog.file_of_entry[index] == NO_FILE_INDEX);
    }
}

void check_free_space() {
    bool listed[BLOCK_COUNT] = {};
    uint32_t free_entries = 0;
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        const uint8_t* raw = entry_at(index);
        if (!entry_in_use(raw)) {
            ++free_entries;
            continue;
        }
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            uint16_t block = entry_block(raw, slot);
            if (block >= FIRST_DATA_BLOCK && block <= LAST_BLOCK) {
                listed[block] = true;
            }
        }
    }
    uint32_t distinct = 0;
    for (bool taken : listed) {
        distinct += taken;
    }
    CHECK(catalog.free_entries == free_entries);
    CHECK(catalog.free_blocks + distinct == BLOCK_COUNT - FIRST_DATA_BLOCK);
}

void check_problems(int64_t image_length) {
    CHECK(catalog.problem_count <= MAX_PROBLEMS);
    CHECK(catalog.image_length == image_length);
    bool length_reported =
        catalog.problem_count > 0 && catalog.problems[0].kind == problem_kind::IMAGE_LENGTH;
    CHECK(length_reported == (image_length != IMAGE_SIZE));
    for (uint32_t p = 0; p < catalog.problem_count; ++p) {
        const directory_problem& problem = catalog.problems[p];
        CHECK(static_cast<uint32_t>(problem.kind) < PROBLEM_KIND_COUNT);
        CHECK(problem.entry < DIR_ENTRIES);
        CHECK(p == 0 || catalog.problems[p - 1].entry <= problem.entry);
        if (problem.kind == problem_kind::IMAGE_LENGTH) {
            CHECK(p == 0);
            continue;
        }
        CHECK(problem.file == catalog.file_of_entry[problem.entry]);
        CHECK((problem.file == NO_FILE_INDEX) == (problem.kind == problem_kind::BAD_STATUS));
        if (problem.kind == problem_kind::BLOCK_TWICE) {
            CHECK(problem.other_entry <= problem.entry);
            CHECK(problem.other_file == catalog.file_of_entry[problem.other_entry]);
        }
        if (problem.kind == problem_kind::BLOCK_PAST_END) {
            CHECK(block_offset(static_cast<uint16_t>(problem.value)) + BLOCK_SIZE > image_length);
        }

        char line[PROBLEM_LINE_SIZE + 8];
        std::memset(line, 0x55, sizeof line);
        uint32_t length = format_problem_line(problem, directory, catalog, line);
        CHECK(length < PROBLEM_LINE_SIZE);
        CHECK(line[length] == '\0' && std::strlen(line) == length);
        CHECK(line[PROBLEM_LINE_SIZE] == 0x55);
        for (uint32_t i = 0; i < length; ++i) {
            CHECK(line[i] >= 0x20 && line[i] <= 0x7E);
        }
        CHECK(std::strncmp(line, "note: ", 6) != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::memset(directory, FREE_MARK, sizeof directory);
    if (size > 0) {
        std::memcpy(directory, data, size < DIR_SIZE ? size : DIR_SIZE);
    }
    int64_t image_length = IMAGE_SIZE;
    if (size >= DIR_SIZE + 3) {
        const uint8_t* length = data + DIR_SIZE;
        image_length = (length[0] | length[1] << 8 | length[2] << 16) % (2 * IMAGE_SIZE);
    }
    // Anything the last run left must not matter.
    std::memset(&catalog, 0xA5, sizeof catalog);
    decode_directory(directory, &catalog, image_length);

    check_files();
    check_lookup();
    check_free_space();
    check_problems(image_length);
    return 0;
}
