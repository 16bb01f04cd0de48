#include "file_lister.h"

#include <cstddef>

#include "catalog/catalog.h"
#include "catalog/unix_command_line.h"
#include "messages/messages.h"

namespace odi {

namespace {

constexpr const char* PROGRAM = "dskls";
constexpr const char* USAGE = "usage: dskls [-l] <ODI_filename> [PATTERN...]";
constexpr unix_program COMMAND = {PROGRAM, USAGE};

// The listing is built whole in memory and leaves in one write: a line for each file and the
// summary.
struct listing {
    char text[(DIR_ENTRIES + 1) * LISTING_LINE_SIZE];
    size_t length = 0;
};

}  // namespace

int run_dskls(int argc, char** argv) {
    bool long_form = false;
    const char* argument = nullptr;
    int option_status = 0;
    int position = 0;
    for (int option; (option = next_unix_option(COMMAND, argc, argv, "l", &argument, &option_status,
                                                &position)) != OPTIONS_END;) {
        switch (option) {
            case 'l':
                long_form = true;
                break;
            case RUN_OVER:
                return option_status;
        }
    }
    int operand = position;
    if (operand >= argc) {
        return usage_error(COMMAND);
    }
    const char* path = argv[operand];
    loaded_image image;
    if (!load_image(PROGRAM, path, open_mode::READ, lock_kind::SHARED, image_use::READ, &image)) {
        return FAILURE_STATUS;
    }
    bool chosen[DIR_ENTRIES];
    // A fragment is no file the system can open, and its own listing leaves it out: so does this.
    bool all_matched = choose_files(PROGRAM, image.catalog, argv + operand + 1, argc - operand - 1,
                                    false, chosen, true);

    const directory_catalog& catalog = image.catalog;
    listing out;
    uint32_t listed = 0;
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        if (chosen[f]) {
            out.length += format_listing_line(catalog.files[f], long_form, out.text + out.length);
            ++listed;
        }
    }
    if (long_form) {
        out.length += format_listing_summary(listed, catalog, out.text + out.length);
    }
    // The shared lock is held for the whole run; the listing is one short write, far below what
    // a pipe holds, so a slow reader of it keeps no writer waiting.
    bool written = write_fully(standard_output(), out.text, out.length);
    if (!written) {
        report(PROGRAM, "standard output", "%s", last_error_reason());
    }
    image.close();
    return written && all_matched ? 0 : FAILURE_STATUS;
}

}  // namespace odi
