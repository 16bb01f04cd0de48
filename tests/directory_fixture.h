// Fixture images for the read-side programs: directory entries set byte by byte, and a
// comparison that names the entry or block where two images part.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image_format/image_format.h"
#include "program_runner.h"
#include "raw_entry.h"

using namespace odi;

// A freshly formatted image (all 0xE5 past the system area) with the given entries.
inline bytes image_with(const std::vector<fixture_entry>& entries) {
    bytes image = formatted_image(system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
    for (const fixture_entry& entry : entries) {
        set_entry(image, entry);
    }
    return image;
}

// Files of every kind a listing must tell apart: user areas 0, 3, 10 and 15, a name put twice,
// two chains whose entries take turns, attribute bits in name and extension, byte-13 counts,
// a free entry and an entry in use that belongs to no file.
inline bytes mixed_image() {
    return image_with({
        {0, 0, "README  TXT", 0, 0, 0, 8, {2}},
        {1, 3, "GAME    COM", 0, 0, 0, 128, {3, 4, 5, 6, 7, 8, 9, 10}},
        {3, 15, "NOEXT      ", 0, 0, 5, 1, {11}},
        {4, 3, "GAME    COM", 1, 0, 100, 20, {12, 13}},
        {5, 10, "DATA    \xC4\xC1\xD4", 0, 0, 0, 16, {14}},
        {6, 0, "README  TXT", 0, 0, 0, 1, {15}},
        {7, 0, "AAA     BIN", 0, 0, 0, 128, {16, 17, 18, 19, 20, 21, 22, 23}},
        {8, 0, "BBB     BIN", 0, 0, 0, 128, {24, 25, 26, 27, 28, 29, 30, 31}},
        {9, 0, "AAA     BIN", 1, 0, 0, 1, {32}},
        {10, 0, "BBB     BIN", 1, 0, 1, 2, {33}},
        {11, 0x20, "LABEL      ", 0, 0, 0, 0, {34}},
        {12,
         0,
         "H\xC9"
         "DDEN  S\xD9S",
         0,
         0,
         0,
         0,
         {}},
        {13, 0, "LOCKED  \xC2IN", 0, 0, 0x68, 16, {35}},
    });
}

// The entries of one file of `records` records, at `indices` in extent order, its blocks
// numbered on from `first_block`. `standard` numbers extents as other CP/M tools do (extent
// byte 0 to 31, byte 14 counting 32s); otherwise as dskput does, in the extent byte alone.
inline std::vector<fixture_entry> chain_entries(const std::vector<uint32_t>& indices, uint8_t user,
                                                const char* name_ext, uint32_t records,
                                                uint16_t first_block, bool standard,
                                                uint8_t last_bytes = 0) {
    std::vector<fixture_entry> entries;
    uint16_t block = first_block;
    for (uint32_t k = 0; k < indices.size(); ++k) {
        uint32_t held = std::min<uint32_t>(records, RECORDS_PER_ENTRY);
        records -= held;
        fixture_entry entry{indices[k],
                            user,
                            name_ext,
                            static_cast<uint8_t>(standard ? k % EXTENTS_PER_HIGH_STEP : k),
                            static_cast<uint8_t>(standard ? k / EXTENTS_PER_HIGH_STEP : 0),
                            static_cast<uint8_t>(k + 1 == indices.size() ? last_bytes : 0),
                            static_cast<uint8_t>(held),
                            {}};
        for (uint32_t r = 0; r < held; r += RECORDS_PER_BLOCK) {
            entry.blocks.push_back(block++);
        }
        entries.push_back(entry);
    }
    return entries;
}

// Empty when the images are equal; otherwise where they first differ, by entry or block.
inline std::string first_difference(const bytes& actual, const bytes& expected) {
    if (actual.size() != expected.size()) {
        return "length " + std::to_string(actual.size()) + ", expected " +
               std::to_string(expected.size());
    }
    for (size_t at = 0; at < actual.size(); ++at) {
        if (actual[at] == expected[at]) {
            continue;
        }
        char where[96];
        if (at < SYSTEM_AREA_SIZE) {
            std::snprintf(where, sizeof where, "system area");
        } else if (at < DIRECTORY_END) {
            size_t inside = at - SYSTEM_AREA_SIZE;
            std::snprintf(where, sizeof where, "entry %zu byte %zu", inside / DIR_ENTRY_SIZE,
                          inside % DIR_ENTRY_SIZE);
        } else {
            size_t inside = at - SYSTEM_AREA_SIZE;
            std::snprintf(where, sizeof where, "block %zu byte %zu", inside / BLOCK_SIZE,
                          inside % BLOCK_SIZE);
        }
        char text[192];
        std::snprintf(text, sizeof text, "offset %zu (%s): 0x%02X, expected 0x%02X", at, where,
                      actual[at], expected[at]);
        return text;
    }
    return "";
}
