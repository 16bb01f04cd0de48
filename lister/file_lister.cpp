#include "file_lister.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/reader_options.h"
#include "messages/messages.h"

namespace odi {

namespace {

constexpr const char* PROGRAM = "dskls";
constexpr const char* USAGE = "usage: dskls [-l] <ODI_filename> [PATTERN...]";
constexpr reader_program READER = {PROGRAM, USAGE};

// The listing is built whole in memory and leaves in one write. A line is at most a size of 7
// digits (2 MiB, the most 128 entries can count), blocks, attributes and a 16-byte name; the
// summary is shorter than a line's room.
constexpr size_t LINE_ROOM = 64;
char listing[(DIR_ENTRIES + 1) * LINE_ROOM];
size_t listing_length = 0;

loaded_image image;

[[gnu::format(printf, 1, 2)]] void add_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t room = sizeof listing - listing_length;
    int length = std::vsnprintf(listing + listing_length, room, format, args);
    va_end(args);
    if (length > 0) {
        listing_length +=
            static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
    }
}

// A control byte in a name would reach the terminal, or split a line a script reads: each is
// shown as '?', which as a pattern matches it again.
void make_printable(char* text) {
    for (; *text; ++text) {
        if (static_cast<unsigned char>(*text) < 0x20 || *text == 0x7F) {
            *text = '?';
        }
    }
}

void add_file(const file_chain& file, bool long_form) {
    char shown[SHOWN_NAME_SIZE];
    format_shown_name(file, shown, true);
    make_printable(shown);
    if (!long_form) {
        add_line("%s\n", shown);
        return;
    }
    add_line("%7u %3u %c%c%c %s\n", static_cast<unsigned>(file.size),
             static_cast<unsigned>(file.block_count), is_read_only(file) ? 'r' : '-',
             is_system(file) ? 's' : '-', is_archived(file) ? 'a' : '-', shown);
}

}  // namespace

int run_dskls(int argc, char** argv) {
    bool long_form = false;
    const char* argument = nullptr;
    int option_status = 0;
    for (int option; (option = next_reader_option(READER, argc, argv, "l", &argument,
                                                  &option_status)) != OPTIONS_END;) {
        switch (option) {
            case 'l':
                long_form = true;
                break;
            case RUN_OVER:
                return option_status;
        }
    }
    int operand = first_operand();
    if (operand >= argc) {
        return usage_error(READER);
    }
    const char* path = argv[operand];
    if (!load_image(PROGRAM, path, open_mode::READ, lock_kind::SHARED, &image)) {
        return FAILURE_STATUS;
    }
    bool chosen[DIR_ENTRIES];
    // A fragment is no file the system can open, and its own listing leaves it out: so does this.
    bool all_matched = choose_files(PROGRAM, image.catalog, argv + operand + 1, argc - operand - 1,
                                    false, chosen, true);

    const directory_catalog& catalog = image.catalog;
    unsigned listed = 0;
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        if (chosen[f]) {
            add_file(catalog.files[f], long_form);
            ++listed;
        }
    }
    if (long_form) {
        add_line("%u file%s, %u bytes free, %u of %u directory entries free\n", listed,
                 listed == 1 ? "" : "s", static_cast<unsigned>(catalog.free_blocks * BLOCK_SIZE),
                 static_cast<unsigned>(catalog.free_entries), static_cast<unsigned>(DIR_ENTRIES));
    }
    // The shared lock is held for the whole run; the listing is one short write, far below what
    // a pipe holds, so a slow reader of it keeps no writer waiting.
    bool written = write_fully(standard_output(), listing, listing_length);
    if (!written) {
        report(PROGRAM, "standard output", "%s", last_error_reason());
    }
    close_file(image.file);
    image.file = NO_FILE;
    return written && all_matched ? 0 : FAILURE_STATUS;
}

}  // namespace odi
