// What dskcheck says about each problem the decoder finds: one line of text, built without I/O
// so that a fuzz target can build every line of arbitrary directories.
#pragma once

#include <cstdint>

#include "image_format/directory.h"

namespace odi {

// An entry's name as a line shows it: the shown name (U:NAME.EXT), every byte outside space to
// '~', and the backslash, written as \xNN so that no name can reach a terminal or split a line.
constexpr uint32_t ENTRY_NAME_SIZE = 3 + 4 * (NAME_SIZE + EXT_SIZE) + 1 + 1;
void format_entry_name(const uint8_t* entry_bytes, char name[ENTRY_NAME_SIZE]);

// Room for the longest line: a prefix, two entry names and a few numbers.
constexpr uint32_t PROBLEM_LINE_SIZE = 256;

// The line for one problem, without its newline, e.g.
//   entry 5 (README.TXT): block 400 outside 2 to 389
//   note: entry 3 (GAME.COM): same name as the file at entry 0 (GAME.COM)
// Returns its length.
uint32_t format_problem_line(const directory_problem& problem, const uint8_t directory[DIR_SIZE],
                             const directory_catalog& catalog, char line[PROBLEM_LINE_SIZE]);

}  // namespace odi
