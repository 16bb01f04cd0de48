#include "formatter.h"

#include <cstdint>
#include <cstdio>

#include "core/core.h"
#include "core/file_store.h"
#include "image_format/image_format.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace odi {

namespace {

int fail_with(const char* format, const char* name) {
    print_message(format, name);
    return FAILURE_STATUS;
}

// Reads the system area; false after its message.
bool load_system_area(const char* system_name, uint8_t system_area[SYSTEM_AREA_SIZE]) {
    host_file system_file = open_file(system_name, open_mode::READ_STREAM);
    if (system_file == NO_FILE) {
        fail_with(dsk_init_text::OPEN_ERROR, system_name);
        return false;
    }
    int64_t count = read_fully(system_file, system_area, SYSTEM_AREA_SIZE);
    close_file(system_file);
    if (count != SYSTEM_AREA_SIZE) {
        print_message(dsk_init_text::WRONG_SIZE, system_name, static_cast<int>(SYSTEM_AREA_SIZE),
                      static_cast<int>(count));
        return false;
    }
    return true;
}

bool user_confirms(const char* system_name) {
    char prompt[4096];
    std::snprintf(prompt, sizeof prompt, dsk_init_text::NO_SYSTEM, system_name);
    int key = prompt_for_key(prompt);
    return key == 'y' || key == 'Y';
}

// The image of one run: opened without emptying and locked first, so a run that holds it is
// never cut short; closed when the run ends.
class image_file {
  public:
    explicit image_file(const char* name) : name_(name) {}
    image_file(const image_file&) = delete;
    image_file& operator=(const image_file&) = delete;
    ~image_file() { close(); }

    // Flushed before: the close has nothing left to report.
    void close() {
        if (file_ != NO_FILE) {
            close_file(file_);
            file_ = NO_FILE;
        }
    }

    // The message of a failure, or null.
    const char* open() {
        bool created = false;
        file_ = open_locked(name_, open_mode::READ_WRITE_CREATE, lock_kind::EXCLUSIVE, &created);
        if (file_ == NO_FILE) {
            // A file this run made and could not lock is not left behind.
            if (created) {
                remove_file(name_);
            }
            return dsk_init_text::CREATE_ERROR;
        }
        if (!get_file_kind(file_, &kind_)) {
            return dsk_init_text::CREATE_ERROR;
        }
        // A FIFO or a socket would take the image and keep nothing, or wait for ever.
        if (kind_ != file_kind::REGULAR && kind_ != file_kind::BLOCK_DEVICE) {
            return dsk_init_text::NOT_A_DISK;
        }
        return nullptr;
    }

    // Its old contents are gone already: a half image must not pass for a made one. Removed
    // while still locked, so a run waiting for it finds the name gone; through a symbolic link,
    // the file the link names goes.
    void remove_half_image() {
        if (kind_ == file_kind::REGULAR) {
            remove_opened_file(name_, file_);
        }
    }

    host_file handle() const { return file_; }

  private:
    const char* name_;
    host_file file_ = NO_FILE;
    file_kind kind_ = file_kind::OTHER;
};

}  // namespace

int run_dsk_init(int argc, char** argv) {
    lone_request request = lone_request_of(argc, argv);
    if (request == lone_request::VERSION) {
        print_version("dsk_init");
        return finish_requested_output(nullptr);
    }
    print_banner(dsk_init_text::BANNER);
    // A wrong count did nothing it was asked: a makefile must not go on as if it had.
    if (request == lone_request::HELP || argc != 3) {
        print_message("%s", dsk_init_text::USAGE);
        return request == lone_request::HELP ? finish_requested_output(nullptr) : FAILURE_STATUS;
    }
    const char* image_name = argv[1];
    const char* system_name = argv[2];

    uint8_t system_area[SYSTEM_AREA_SIZE];
    if (!load_system_area(system_name, system_area)) {
        return FAILURE_STATUS;
    }
    if (!looks_like_system(system_area) && !user_confirms(system_name)) {
        return FAILURE_STATUS;
    }

    print_message("%s", dsk_init_text::FORMATTING);
    std::fflush(stdout);
    image_file file(image_name);
    if (const char* failure = file.open()) {
        return fail_with(failure, image_name);
    }
    file_store image(file.handle());
    job_result result = fill_empty_image(image);
    if (result.ok()) {
        print_message("%s", dsk_init_text::WRITING_SYSTEM);
        result = write_system_area(image, system_area);
    }
    if (!result.ok()) {
        file.remove_half_image();
        file.close();
        return fail_with(dsk_init_text::WRITE_ERROR, image_name);
    }
    file.close();
    print_message("%s", dsk_init_text::DONE);
    return 0;
}

}  // namespace odi
