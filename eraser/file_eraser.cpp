#include "file_eraser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/reader_options.h"
#include "messages/messages.h"

namespace odi {

namespace {

constexpr const char* PROGRAM = "dskrm";
constexpr const char* USAGE = "usage: dskrm [-f] <ODI_filename> PATTERN...";
constexpr reader_program READER = {PROGRAM, USAGE};

loaded_image image;
uint8_t erased[DIR_SIZE];

// Marks every entry of each chosen chain free, status byte only. False when nothing is chosen.
bool erase_chosen(const bool chosen[DIR_ENTRIES]) {
    std::memcpy(erased, image.directory, DIR_SIZE);
    bool changed = false;
    const directory_catalog& catalog = image.catalog;
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        if (!chosen[f]) {
            continue;
        }
        const file_chain& file = catalog.files[f];
        for (uint32_t k = 0; k < file.entry_count; ++k) {
            erased[file.entries[k] * DIR_ENTRY_SIZE + STATUS_OFFSET] = FREE_MARK;
        }
        changed = true;
    }
    return changed;
}

// After a failed write part of the new directory may be on the image: the loaded one goes
// back. Only when the image still differs from it afterwards is there more to tell.
void put_back(const char* path) {
    if (write_at(image.file, image.directory, DIR_SIZE, block_offset(0))) {
        return;
    }
    static uint8_t now[DIR_SIZE];
    if (read_at(image.file, now, DIR_SIZE, block_offset(0)) == DIR_SIZE &&
        std::memcmp(now, image.directory, DIR_SIZE) == 0) {
        return;
    }
    report(PROGRAM, path, "the directory could not be put back (%s); some files may be erased",
           last_error_reason());
}

}  // namespace

int run_dskrm(int argc, char** argv) {
    bool force = false;
    const char* argument = nullptr;
    int option_status = 0;
    for (int option; (option = next_reader_option(READER, argc, argv, "f", &argument,
                                                  &option_status)) != OPTIONS_END;) {
        switch (option) {
            case 'f':
                force = true;
                break;
            case RUN_OVER:
                return option_status;
        }
    }
    int operand = first_operand();
    if (argc - operand < 2) {
        return usage_error(READER);
    }
    const char* path = argv[operand];
    if (!load_image(PROGRAM, path, open_mode::READ_WRITE, lock_kind::EXCLUSIVE, &image)) {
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
    if (!erase_chosen(chosen)) {
        return 0;  // nothing to change, so nothing is written
    }
    // The whole directory in one transfer: one system call, and one region to put back.
    if (!write_at(image.file, erased, DIR_SIZE, block_offset(0))) {
        report(PROGRAM, path, "cannot write the directory: %s", last_error_reason());
        put_back(path);
        return FAILURE_STATUS;
    }
    // A write error the host keeps for the close shows here, while the lock still holds and the
    // old directory can go back; the close after it has nothing left to report.
    if (!flush_file(image.file)) {
        report(PROGRAM, path, "cannot write the directory: %s", last_error_reason());
        put_back(path);
        return FAILURE_STATUS;
    }
    close_file(image.file);
    image.file = NO_FILE;
    return 0;
}

}  // namespace odi
