/*
 * Opens and decodes a disk image for a tool's run and decides which of its files a user's patterns
 * pick. load_image fills a loaded_image that the caller keeps, and choose_files walks a decoded
 * catalog of files. For each typed pattern, choose_files has parse_pattern split off a user area
 * once, then asks pattern_matches about each eligible file. Matching works on the name as
 * format_shown_name writes it.
 */
#include "catalog.h"

#include <cstring>

#include "core/file_store.h"
#include "messages/messages.h"

namespace odi {

bool load_image(const char* program, const char* path, open_mode mode, lock_kind kind,
                image_use use, loaded_image* image) {
    // The handle goes into the image at once, so when a later step fails the image's destructor
    // still closes the file.
    image->file = open_locked(path, mode, kind, nullptr);
    if (image->file == NO_FILE) {
        report(program, path, "%s", last_error_reason());
        return false;
    }
    file_store store(image->file);
    job_result result = read_image_directory(store, use, image);
    if (!result.ok()) {
        report(program, path, "%s", describe_reader_failure(result).reason);
        return false;
    }
    return true;
}

file_pattern parse_pattern(const char* typed) {
    file_pattern pattern{-1, typed};
    const char* colon = std::strchr(typed, ':');
    // One or two characters must stand before the colon: "3:A.TXT" gives user 3 and the text
    // "A.TXT", while ":A" and "123:A" stay whole and apply to every user area.
    if (colon && colon > typed && colon - typed <= 2) {
        int user = 0;
        for (const char* digit = typed; digit < colon; ++digit) {
            if (*digit < '0' || *digit > '9') {
                return pattern;
            }
            user = user * 10 + (*digit - '0');
        }
        // A number above MAX_USER leaves the pattern as typed, so "16:A" is matched as a name that
        // contains a colon.
        if (user <= MAX_USER) {
            pattern.user = user;
            pattern.text = colon + 1;
        }
    }
    return pattern;
}

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Shell-style matching of a whole name; `*` backtracks to its latest position only, which is
// enough for a pattern without character classes.
bool wildcard_match(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && lower(*pattern) == lower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            // The last star takes one more character and the rest is tried again: with "*AB"
            // against "AAB", B fails on the second A, so A is matched anew from there.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // With the name used up, stars left over match nothing; any other character left means no
    // match.
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

}  // namespace

bool pattern_matches(const file_pattern& pattern, const file_chain& file) {
    if (pattern.user >= 0 && pattern.user != file.user) {
        return false;
    }
    char shown[SHOWN_NAME_SIZE];
    format_shown_name(file, shown, false);
    if (wildcard_match(pattern.text, shown)) {
        return true;
    }
    // As in CP/M, "NAME." names a NAME whose extension is blank.
    size_t typed = std::strlen(pattern.text);
    // "README." is cut to "README" and tried again; the limit of 64 leaves room for the
    // terminator.
    if (typed >= 1 && pattern.text[typed - 1] == '.' && !std::strchr(shown, '.') &&
        typed - 1 < 64) {
        char stem[64];
        std::memcpy(stem, pattern.text, typed - 1);
        stem[typed - 1] = '\0';
        if (wildcard_match(stem, shown)) {
            return true;
        }
    }
    // As in CP/M, NAME.* takes a NAME whose extension is blank.
    size_t length = std::strlen(pattern.text);
    if (length >= 2 && std::strcmp(pattern.text + length - 2, ".*") == 0 &&
        !std::strchr(shown, '.') && length - 2 < 64) {
        char stem[64];
        std::memcpy(stem, pattern.text, length - 2);
        stem[length - 2] = '\0';
        return wildcard_match(stem, shown);
    }
    return false;
}

bool choose_files(const char* program, const directory_catalog& catalog, char* const* patterns,
                  int pattern_count, bool quiet, bool chosen[DIR_ENTRIES], bool without_fragments) {
    auto eligible = [&](uint32_t f) {
        return !without_fragments || !is_fragment(catalog.files[f]);
    };
    // All DIR_ENTRIES flags are set here, also those past file_count, so the caller need not clear
    // the array.
    for (uint32_t f = 0; f < DIR_ENTRIES; ++f) {
        chosen[f] = pattern_count == 0 && f < catalog.file_count && eligible(f);
    }
    bool all_matched = true;
    for (int p = 0; p < pattern_count; ++p) {
        file_pattern pattern = parse_pattern(patterns[p]);
        bool matched = false;
        for (uint32_t f = 0; f < catalog.file_count; ++f) {
            if (eligible(f) && pattern_matches(pattern, catalog.files[f])) {
                chosen[f] = true;
                matched = true;
            }
        }
        if (!matched) {
            all_matched = false;
            if (!quiet) {
                report(program, patterns[p], "no such file");
            }
        }
    }
    return all_matched;
}

}  // namespace odi
