// What the read-side tools share: the image opened and locked for the whole run, its directory
// read whole and decoded, and the choice of files by the patterns a user gives.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "image_format/directory.h"
#include "platform/platform.h"

namespace odi {

// The image of a read-side run: its directory as the core reads it, and the file, open and
// locked until the run lets go of it.
struct loaded_image : image_directory {
    loaded_image() = default;
    loaded_image(const loaded_image&) = delete;
    loaded_image& operator=(const loaded_image&) = delete;
    ~loaded_image() { close(); }
    void close() {
        if (file != NO_FILE) {
            close_file(file);
            file = NO_FILE;
        }
    }
    host_file file = NO_FILE;
};

// Opens `path`, takes its lock for the rest of the run, reads the directory in one transfer and
// decodes it (for WRITE, a file whose directory no image has is refused). On failure reports
// "PROGRAM: PATH: reason" on standard error and returns false.
bool load_image(const char* program, const char* path, open_mode mode, lock_kind kind,
                image_use use, loaded_image* image);

// A pattern as typed: an optional user area "U:" (0 to 15), then `*` (any run of characters)
// and `?` (any one), matched without regard to case against the shown name without its user
// area. "*.*", and any pattern ending in ".*", also matches names with a blank extension.
struct file_pattern {
    int user;  // -1: every user area
    const char* text;
};
file_pattern parse_pattern(const char* typed);
bool pattern_matches(const file_pattern& pattern, const file_chain& file);

// Marks in `chosen` (one flag a file, listing order) the files that any pattern matches; all of
// them when there is no pattern. A pattern that matches nothing is reported on standard error
// as "PROGRAM: PATTERN: no such file" unless `quiet`; returns false when any matched nothing.
// Fragments are chosen as files are, unless `without_fragments`: then they are never chosen,
// and a pattern that matches only fragments matches nothing.
bool choose_files(const char* program, const directory_catalog& catalog, char* const* patterns,
                  int pattern_count, bool quiet, bool chosen[DIR_ENTRIES],
                  bool without_fragments = false);

}  // namespace odi
