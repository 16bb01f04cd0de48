#include "file_writer.h"

#include "core/core.h"
#include "core/file_store.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace odi {

namespace {

// The files of one run, closed when it ends however it ends.
class open_files {
  public:
    open_files() = default;
    open_files(const open_files&) = delete;
    open_files& operator=(const open_files&) = delete;
    ~open_files() {
        if (source != NO_FILE) {
            close_file(source);
        }
        if (image != NO_FILE) {
            close_file(image);
        }
    }
    host_file source = NO_FILE;
    host_file image = NO_FILE;
};

int fail_with(const char* format, const char* name) {
    print_message(format, name);
    return FAILURE_STATUS;
}

// The image is opened and locked for the whole run; a FIFO, a terminal or /dev/null holds no
// directory to add to: no image at all.
bool open_image(const char* image_name, host_file* image) {
    *image = open_locked(image_name, open_mode::READ_WRITE, lock_kind::EXCLUSIVE, nullptr);
    file_kind kind = file_kind::OTHER;
    return *image != NO_FILE && get_file_kind(*image, &kind) &&
           (kind == file_kind::REGULAR || kind == file_kind::BLOCK_DEVICE);
}

}  // namespace

int run_dskput(int argc, char** argv) {
    lone_request request = lone_request_of(argc, argv);
    if (request == lone_request::VERSION) {
        print_version("dskput");
        return finish_requested_output(nullptr);
    }
    print_banner(dskput_text::BANNER);
    // A wrong count did nothing it was asked: a makefile must not go on as if it had.
    if (request == lone_request::HELP || argc != 3) {
        print_message("%s", dskput_text::USAGE);
        return request == lone_request::HELP ? finish_requested_output(nullptr) : FAILURE_STATUS;
    }
    const char* source_name = argv[1];
    const char* image_name = argv[2];

    open_files files;
    files.source = open_file(source_name, open_mode::READ_STREAM);
    if (files.source == NO_FILE) {
        return fail_with(dskput_text::FILE_OPEN_ERROR, source_name);
    }
    if (!open_image(image_name, &files.image)) {
        return fail_with(dskput_text::IMAGE_OPEN_ERROR, image_name);
    }
    // Copying the image onto itself would read the blocks it writes.
    if (same_file(files.source, files.image)) {
        return fail_with(dskput_text::SOURCE_IS_IMAGE, source_name);
    }
    file_store image(files.image);
    file_source source(files.source);
    job_result result = put_file(image, entry_name_of_path(source_name), source);
    if (!result.ok()) {
        char line[4200];
        format_put_failure(result, source_name, image_name, line, sizeof line);
        print_message("%s", line);
        return FAILURE_STATUS;
    }
    return 0;
}

}  // namespace odi
