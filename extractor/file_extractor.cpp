#include "file_extractor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/unix_command_line.h"
#include "core/core.h"
#include "core/file_buffer.h"
#include "core/file_layout.h"
#include "core/file_store.h"
#include "host_names.h"
#include "messages/messages.h"
#include "text_form.h"

namespace odi {

namespace {

constexpr const char* PROGRAM = "dskget";
constexpr const char* USAGE =
    "usage: dskget [-t] [-f] [-v] [-C DIR] <ODI_filename> [PATTERN...]\n"
    "       dskget -c [-t] <ODI_filename> PATTERN";
constexpr unix_program COMMAND = {PROGRAM, USAGE};
constexpr size_t PATH_ROOM = 4096;
// A name left by a run that died with the same process number is passed over, a few times.
constexpr uint32_t TEMPORARY_TRIES = 100;
constexpr size_t TEMPORARY_NAME_SIZE = 48;  // ".dskget-PID-N.tmp" with two 10-digit numbers

struct run_options {
    bool text;
    bool force;
    bool verbose;
    bool to_output;
    const char* directory;  // null: the current one
};

// One run: its options, the image and what it has written so far.
class dskget_run {
  public:
    dskget_run() = default;
    dskget_run(const dskget_run&) = delete;
    dskget_run& operator=(const dskget_run&) = delete;
    ~dskget_run() {
        if (folder != NO_FOLDER) {
            (void)close_folder(folder);  // opened for reading; nothing is lost at its close
        }
    }

    run_options options{};
    loaded_image image;
    const char* image_path = "";

    int copy_to_files(char* const* patterns, int pattern_count);
    bool has_memory() const { return file_data.data() != nullptr; }
    int copy_to_output(const char* pattern_text);

  private:
    bool lay_out(uint32_t f);
    int64_t read_file(uint32_t f);
    void host_path(const char* name, char path[PATH_ROOM]) const;
    bool destination_free(const char* name, const char* path);
    bool directory_usable();
    host_file create_temporary(char name[TEMPORARY_NAME_SIZE], char path[PATH_ROOM]);
    void remove_temporary(const char* name, const char* path);
    void name_written_file(const char* path);
    bool write_host_file(const char* name, const char* path, uint32_t f, size_t size);
    bool fill_host_file(host_file file, const char* path, uint32_t f, size_t size);
    bool copy_file(uint32_t f);

    // The destination, opened once: every name is made, checked and renamed in it, whatever
    // becomes of its path meanwhile.
    host_folder folder = NO_FOLDER;
    char host_names[DIR_ENTRIES][HOST_NAME_SIZE];
    bool chosen[DIR_ENTRIES];
    file_buffer file_data;
    uint32_t temporaries_made = 0;
    // The first failed line of -v, told once at the end; the files go on being copied meanwhile.
    bool listing_failed = false;
    char listing_error[128];
};

// The name a file has on the image, for messages: a control byte of a hostile name reaches no
// terminal.
void printable_name(const file_chain& file, char shown[SHOWN_NAME_SIZE]) {
    format_shown_name(file, shown, true, shown_bytes::PRINTABLE);
}

// Reports a failed read of a file: its own fault (a bad block) under its shown name, the
// image's under the image's path.
void report_read_failure(const char* image_path, const file_chain& file, const job_result& result) {
    reader_failure failure = describe_reader_failure(result);
    char shown[SHOWN_NAME_SIZE];
    printable_name(file, shown);
    report(PROGRAM, failure.names_file ? shown : image_path, "%s", failure.reason);
}

// Whether file `f` can be read back, a check before anything is written: a fragment, a file
// that lost an extent or one whose blocks lie outside the image is reported, never written.
bool dskget_run::lay_out(uint32_t f) {
    job_result result = check_file_blocks(image, f);
    if (!result.ok()) {
        report_read_failure(image_path, image.catalog.files[f], result);
        return false;
    }
    return true;
}

// Reads file `f` into file_data; the size read, or -1 after a report.
int64_t dskget_run::read_file(uint32_t f) {
    file_store store(image.file);
    uint32_t size = 0;
    job_result result = ::odi::read_file(store, image, f, file_data.data(), &size);
    if (!result.ok()) {
        report_read_failure(image_path, image.catalog.files[f], result);
        return -1;
    }
    return size;
}

// DIR/NAME, or NAME alone without -C.
void dskget_run::host_path(const char* name, char path[PATH_ROOM]) const {
    const char* directory = options.directory;
    if (!directory) {
        std::snprintf(path, PATH_ROOM, "%s", name);
        return;
    }
    size_t length = std::strlen(directory);
    const char* separator = length > 0 && directory[length - 1] == '/' ? "" : "/";
    std::snprintf(path, PATH_ROOM, "%s%s%s", directory, separator, name);
}

// The destination must hold nothing, or with -f a file of any kind but a folder (a symbolic link
// is replaced itself, never followed), and never the image itself. `path` names it in messages.
bool dskget_run::destination_free(const char* name, const char* path) {
    name_kind kind = name_kind::MISSING;
    if (!get_name_kind_in(folder, name, &kind)) {
        report(PROGRAM, path, "%s", last_error_reason());
        return false;
    }
    if (kind == name_kind::MISSING) {
        return true;
    }
    if (kind == name_kind::DIRECTORY) {
        report(PROGRAM, path, "is a directory");
        return false;
    }
    if (!options.force) {
        report(PROGRAM, path, "already exists (-f replaces it)");
        return false;
    }
    if (kind != name_kind::SYMBOLIC_LINK && name_in_folder_is_file(folder, name, image.file)) {
        report(PROGRAM, path, "is the image itself");
        return false;
    }
    return true;
}

bool dskget_run::directory_usable() {
    if (!options.directory) {
        folder = open_folder(".");
        if (folder == NO_FOLDER) {
            report(PROGRAM, ".", "%s", last_error_reason());
        }
        return folder != NO_FOLDER;
    }
    // Room for the folder, a separator and the longest name a run makes in it, a temporary's.
    if (std::strlen(options.directory) + 2 + TEMPORARY_NAME_SIZE > PATH_ROOM) {
        report(PROGRAM, options.directory, "name too long");
        return false;
    }
    name_kind kind = name_kind::MISSING;
    if (!get_name_kind(options.directory, true, &kind)) {
        report(PROGRAM, options.directory, "%s", last_error_reason());
        return false;
    }
    if (kind != name_kind::DIRECTORY) {
        report(PROGRAM, options.directory,
               kind == name_kind::MISSING ? "no such directory" : "not a directory");
        return false;
    }
    folder = open_folder(options.directory);
    if (folder == NO_FOLDER) {
        report(PROGRAM, options.directory, "%s", last_error_reason());
        return false;
    }
    return true;
}

// A new file of a name no other run uses, beside the destination, so that the rename that
// completes it stays on one file system.
host_file dskget_run::create_temporary(char name[TEMPORARY_NAME_SIZE], char path[PATH_ROOM]) {
    for (uint32_t tries = 0; tries < TEMPORARY_TRIES; ++tries) {
        std::snprintf(name, TEMPORARY_NAME_SIZE, ".dskget-%u-%u.tmp",
                      static_cast<unsigned>(process_number()),
                      static_cast<unsigned>(temporaries_made++));
        host_path(name, path);
        host_file file = create_new_file_in(folder, name);
        if (file != NO_FILE || !last_error_was_existing()) {
            return file;
        }
    }
    return NO_FILE;
}

void dskget_run::remove_temporary(const char* name, const char* path) {
    if (!remove_file_in(folder, name)) {
        report(PROGRAM, path, "cannot remove: %s", last_error_reason());
    }
}

// One line of -v, as soon as the file has its name.
void dskget_run::name_written_file(const char* path) {
    char line[PATH_ROOM + 1];
    int length = std::snprintf(line, sizeof line, "%s\n", path);
    if (!listing_failed && !write_fully(standard_output(), line, static_cast<size_t>(length))) {
        listing_failed = true;
        std::snprintf(listing_error, sizeof listing_error, "%s", last_error_reason());
    }
}

// The file's bytes go to a temporary file that takes the destination's name only once whole:
// a failure never leaves half a file, and with -f the old file stays until the new one is done.
bool dskget_run::write_host_file(const char* name, const char* path, uint32_t f, size_t size) {
    char temporary_name[TEMPORARY_NAME_SIZE];
    char temporary[PATH_ROOM];
    host_file file = create_temporary(temporary_name, temporary);
    if (file == NO_FILE) {
        report(PROGRAM, path, "%s", last_error_reason());
        return false;
    }
    bool written = fill_host_file(file, path, f, size);
    if (!close_file(file) && written) {
        report(PROGRAM, path, "%s", last_error_reason());
        written = false;
    }
    if (written && !rename_file_in(folder, temporary_name, name, options.force)) {
        report(PROGRAM, path, "%s", last_error_reason());
        written = false;
    }
    if (!written) {
        remove_temporary(temporary_name, temporary);
        return false;
    }
    if (options.verbose) {
        name_written_file(path);
    }
    return true;
}

// A file's bytes as they are go from the image's blocks to the host file inside the host, one
// copy a run of blocks, never through the program; text is read and turned first, and `size`
// bytes of file_data then go out.
bool dskget_run::fill_host_file(host_file file, const char* path, uint32_t f, size_t size) {
    if (options.text) {
        if (write_fully(file, file_data.data(), size)) {
            return true;
        }
        report(PROGRAM, path, "%s", last_error_reason());
        return false;
    }
    file_layout layout;
    job_result located = locate_file(image, f, &layout);
    if (!located.ok()) {
        report_read_failure(image_path, image.catalog.files[f], located);
        return false;
    }
    for (uint32_t r = 0; r < layout.run_count; ++r) {
        const byte_run& run = layout.runs[r];
        copy_side failed = copy_side::READ;
        int64_t copied = copy_file_bytes(image.file, run.offset, file, run.size, &failed);
        if (copied < 0) {
            report(PROGRAM, failed == copy_side::WRITE ? path : image_path, "%s",
                   last_error_reason());
            return false;
        }
        if (copied < run.size) {
            job_result ended;
            ended.error = job_error::IMAGE_ENDS_EARLY;
            report_read_failure(image_path, image.catalog.files[f], ended);
            return false;
        }
    }
    return true;
}

// Called for a file lay_out has passed; the copy locates its blocks again itself.
bool dskget_run::copy_file(uint32_t f) {
    char path[PATH_ROOM];
    host_path(host_names[f], path);
    size_t size = 0;
    if (options.text) {
        int64_t got = read_file(f);
        if (got < 0) {
            return false;
        }
        size = to_host_text(file_data.data(), static_cast<size_t>(got));
    }
    return write_host_file(host_names[f], path, f, size);
}

int dskget_run::copy_to_files(char* const* patterns, int pattern_count) {
    // Everything is checked before the first byte is written: a pattern that matches nothing or
    // a destination that is taken stops the whole run.
    bool matched = choose_files(PROGRAM, image.catalog, patterns, pattern_count, false, chosen);
    bool directory_ok = directory_usable();
    bool ready = matched && directory_ok;
    name_host_files(image.catalog, host_names);
    bool damaged[DIR_ENTRIES] = {};
    for (uint32_t f = 0; f < image.catalog.file_count; ++f) {
        if (!chosen[f]) {
            continue;
        }
        // A file the image cannot give back is reported and passed over; the rest are copied.
        damaged[f] = !lay_out(f);
        if (damaged[f] || !directory_ok) {
            continue;
        }
        char path[PATH_ROOM];
        host_path(host_names[f], path);  // the folder's length is checked
        ready = destination_free(host_names[f], path) && ready;
    }
    if (!ready) {
        return FAILURE_STATUS;
    }
    bool all_copied = true;
    for (uint32_t f = 0; f < image.catalog.file_count; ++f) {
        if (chosen[f]) {
            all_copied = !damaged[f] && copy_file(f) && all_copied;
        }
    }
    if (listing_failed) {
        report(PROGRAM, "standard output", "%s", listing_error);
        return FAILURE_STATUS;
    }
    return all_copied ? 0 : FAILURE_STATUS;
}

int dskget_run::copy_to_output(const char* pattern_text) {
    char* patterns[] = {const_cast<char*>(pattern_text)};
    if (!choose_files(PROGRAM, image.catalog, patterns, 1, false, chosen)) {
        return FAILURE_STATUS;
    }
    // The one file is what the system would open; a fragment of its name is told, not copied.
    uint32_t matches = 0;
    uint32_t match = 0;
    bool fragments = false;
    for (uint32_t f = 0; f < image.catalog.file_count; ++f) {
        if (chosen[f] && is_fragment(image.catalog.files[f])) {
            fragments = true;
        } else if (chosen[f]) {
            match = f;
            ++matches;
        }
    }
    if (matches == 0) {
        for (uint32_t f = 0; f < image.catalog.file_count; ++f) {
            if (chosen[f]) {
                static_cast<void>(lay_out(f));
            }
        }
        return FAILURE_STATUS;
    }
    if (matches > 1) {
        report(PROGRAM, pattern_text, "matches %u files; -c copies one",
               static_cast<unsigned>(matches));
        return FAILURE_STATUS;
    }
    if (!lay_out(match)) {
        return FAILURE_STATUS;
    }
    int64_t got = read_file(match);
    if (got < 0) {
        return FAILURE_STATUS;
    }
    // The whole file is in memory: the lock goes before the output, which may wait on a reader
    // (a pager) for as long as it likes.
    image.close();
    auto size = static_cast<size_t>(got);
    if (options.text) {
        size = to_host_text(file_data.data(), size);
    }
    if (!write_fully(standard_output(), file_data.data(), size)) {
        report(PROGRAM, "standard output", "%s", last_error_reason());
        return FAILURE_STATUS;
    }
    if (fragments) {
        for (uint32_t f = 0; f < image.catalog.file_count; ++f) {
            if (chosen[f] && is_fragment(image.catalog.files[f])) {
                static_cast<void>(lay_out(f));
            }
        }
        return FAILURE_STATUS;
    }
    return 0;
}

}  // namespace

int run_dskget(int argc, char** argv) {
    dskget_run run;
    run_options& options = run.options;
    const char* argument = nullptr;
    int option_status = 0;
    int position = 0;
    for (int option; (option = next_unix_option(COMMAND, argc, argv, "tfvcC:", &argument,
                                                &option_status, &position)) != OPTIONS_END;) {
        switch (option) {
            case 't':
                options.text = true;
                break;
            case 'f':
                options.force = true;
                break;
            case 'v':
                options.verbose = true;
                break;
            case 'c':
                options.to_output = true;
                break;
            case 'C':
                options.directory = argument;
                break;
            case RUN_OVER:
                return option_status;
        }
    }
    int operand = position;
    int pattern_count = argc - operand - 1;
    // -c writes one file to standard output: a destination and its options mean nothing there.
    if (pattern_count < 0 || (options.to_output && (pattern_count != 1 || options.force ||
                                                    options.verbose || options.directory))) {
        return usage_error(COMMAND);
    }
    run.image_path = argv[operand];
    if (!run.has_memory()) {
        report(PROGRAM, nullptr, "out of memory");
        return FAILURE_STATUS;
    }
    if (!load_image(PROGRAM, run.image_path, open_mode::READ, lock_kind::SHARED, image_use::READ,
                    &run.image)) {
        return FAILURE_STATUS;
    }
    return options.to_output ? run.copy_to_output(argv[operand + 1])
                             : run.copy_to_files(argv + operand + 1, pattern_count);
}

}  // namespace odi
