#include "formatter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "image_format/image_format.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace odi {

namespace {

constexpr uint8_t SYSTEM_SIGNATURE = 0xC3;  // a jump instruction opens every system file

// The fill goes out a few tracks at a time: a handful of writes instead of thousands.
constexpr uint32_t FILL_CHUNK_SIZE = 10 * TRACK_SIZE;
static_assert(IMAGE_SIZE % FILL_CHUNK_SIZE == 0);

uint8_t system_buffer[SYSTEM_AREA_SIZE];
uint8_t fill_buffer[FILL_CHUNK_SIZE];

void load_system_area(const char* system_name) {
    host_file system_file = open_file(system_name, open_mode::READ_STREAM);
    if (system_file == NO_FILE) {
        fail_naming(dsk_init_text::OPEN_ERROR, system_name);
    }
    int64_t count = read_fully(system_file, system_buffer, SYSTEM_AREA_SIZE);
    close_file(system_file);
    if (count != SYSTEM_AREA_SIZE) {
        print_message(dsk_init_text::WRONG_SIZE, system_name, static_cast<int>(SYSTEM_AREA_SIZE),
                      static_cast<int>(count));
        end_run(FAILURE_STATUS);
    }
}

bool user_confirms(const char* system_name) {
    char prompt[4096];
    std::snprintf(prompt, sizeof prompt, dsk_init_text::NO_SYSTEM, system_name);
    int key = prompt_for_key(prompt);
    return key == 'y' || key == 'Y';
}

// Opened without emptying and locked first: a run that holds the image is never cut short.
host_file open_image(const char* image_name, file_kind* kind) {
    host_file image = open_locked(image_name, open_mode::READ_WRITE_CREATE, lock_kind::EXCLUSIVE);
    if (image == NO_FILE) {
        fail_naming(dsk_init_text::CREATE_ERROR, image_name);
    }
    if (!get_file_kind(image, kind)) {
        fail_naming(dsk_init_text::CREATE_ERROR, image_name);
    }
    // A FIFO or a socket would take the image and keep nothing, or wait for ever.
    if (*kind != file_kind::REGULAR && *kind != file_kind::BLOCK_DEVICE) {
        fail_naming(dsk_init_text::NOT_A_DISK, image_name);
    }
    return image;
}

// Empties the image, fills it with FREE_MARK, then lays the system area over its start.
bool write_image(host_file image, file_kind kind) {
    if (kind == file_kind::REGULAR && !truncate_file(image, 0)) {
        return false;
    }
    std::memset(fill_buffer, FREE_MARK, sizeof fill_buffer);
    for (uint32_t written = 0; written < IMAGE_SIZE; written += FILL_CHUNK_SIZE) {
        if (!write_at(image, fill_buffer, FILL_CHUNK_SIZE, written)) {
            return false;
        }
    }
    print_message("%s", dsk_init_text::WRITING_SYSTEM);
    return write_at(image, system_buffer, SYSTEM_AREA_SIZE, 0);
}

void print_usage() {
    print_message("%s", dsk_init_text::USAGE);
}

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
        print_usage();
        return request == lone_request::HELP ? finish_requested_output(nullptr) : FAILURE_STATUS;
    }
    const char* image_name = argv[1];
    const char* system_name = argv[2];

    load_system_area(system_name);
    if (system_buffer[0] != SYSTEM_SIGNATURE && !user_confirms(system_name)) {
        end_run(FAILURE_STATUS);
    }

    print_message("%s", dsk_init_text::FORMATTING);
    std::fflush(stdout);
    file_kind kind = file_kind::OTHER;
    host_file image = open_image(image_name, &kind);
    // The flush surfaces a write error the host delays to the close, while the image is locked.
    bool written = write_image(image, kind) && flush_file(image);
    // Its old contents are gone already: a half image must not pass for a made one. Removed
    // while still locked, so a run waiting for it finds the name gone.
    if (!written && kind == file_kind::REGULAR) {
        remove_file(image_name);
    }
    // Flushed: the close has nothing left to report.
    close_file(image);
    if (!written) {
        fail_naming(dsk_init_text::WRITE_ERROR, image_name);
    }
    print_message("%s", dsk_init_text::DONE);
    return 0;
}

}  // namespace odi
