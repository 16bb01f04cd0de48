/*
 * Runs dskrm from its arguments to its exit status. Options come first, then the image is loaded
 * for writing under an exclusive lock, and the patterns become one flag per directory entry in
 * `chosen`, which remove_files acts on. A failure at one stage ends the run before the next, so
 * nothing is erased until the arguments, the image and the patterns have been accepted.
 */
#include "file_eraser.h"

#include "catalog/catalog.h"
#include "catalog/unix_command_line.h"
#include "core/core.h"
#include "core/file_store.h"
#include "messages/messages.h"

namespace odi {

namespace {

constexpr const char* PROGRAM = "dskrm";
constexpr const char* USAGE = "usage: dskrm [-f] <ODI_filename> PATTERN...";
constexpr unix_program COMMAND = {PROGRAM, USAGE};

}  // namespace

int run_dskrm(int argc, char** argv) {
    bool force = false;
    const char* argument = nullptr;
    int option_status = 0;
    int position = 0;
    for (int option; (option = next_unix_option(COMMAND, argc, argv, "f", &argument, &option_status,
                                                &position)) != OPTIONS_END;) {
        switch (option) {
            case 'f':
                force = true;
                break;
            case RUN_OVER:
                return option_status;
        }
    }
    int operand = position;
    // The image and at least one pattern are needed: with only `disk.odi` left, argc - operand is
    // 1 and the run ends with the usage.
    if (argc - operand < 2) {
        return usage_error(COMMAND);
    }
    const char* path = argv[operand];
    loaded_image image;
    if (!load_image(PROGRAM, path, open_mode::READ_WRITE, lock_kind::EXCLUSIVE, image_use::WRITE,
                    &image)) {
        return FAILURE_STATUS;
    }
    bool chosen[DIR_ENTRIES];
    // Every pattern is matched before anything changes: one that matches nothing leaves the
    // image as it was, unless -f passes over it.
    bool all_matched =
        choose_files(PROGRAM, image.catalog, argv + operand + 1, argc - operand - 1, force, chosen);
    if (!all_matched && !force) {
        return FAILURE_STATUS;
    }
    file_store store(image.file);
    job_result result = remove_files(store, image, chosen);
    if (!result.ok()) {
        reader_failure failure = describe_reader_failure(result);
        report(PROGRAM, path, "%s", failure.reason);
        // An empty undo_line means the failure has nothing more to tell the user.
        if (failure.undo_line[0] != '\0') {
            report(PROGRAM, path, "%s", failure.undo_line);
        }
        return FAILURE_STATUS;
    }
    return 0;
}

}  // namespace odi
