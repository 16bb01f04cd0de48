#include "formatter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "../image_format/file_io.h"
#include "../image_format/image_format.h"
#include "../image_format/messages.h"
#include "keystroke.h"

namespace {

constexpr uint8_t SYSTEM_SIGNATURE = 0xC3;  // a jump instruction opens every system file

// The fill goes out a few tracks at a time: a handful of writes instead of thousands.
constexpr uint32_t FILL_CHUNK_SIZE = 10 * TRACK_SIZE;
static_assert(IMAGE_SIZE % FILL_CHUNK_SIZE == 0);

uint8_t system_buffer[SYSTEM_AREA_SIZE];
uint8_t fill_buffer[FILL_CHUNK_SIZE];

void load_system_area(const char* system_name) {
    int system_file = open(system_name, O_RDONLY);
    if (system_file < 0) {
        fail_naming("%s open error !", system_name);
    }
    ssize_t count = read_fully(system_file, system_buffer, SYSTEM_AREA_SIZE);
    close(system_file);
    if (count != static_cast<ssize_t>(SYSTEM_AREA_SIZE)) {
        print_message("%s wrong size - expect %d, read %d !", system_name,
                      static_cast<int>(SYSTEM_AREA_SIZE), static_cast<int>(count));
        end_run(FAILURE_STATUS);
    }
}

bool user_confirms(const char* system_name) {
    int key = prompt_for_key("Warning ! Possible %s no system file, continue (Y/N) ?", system_name);
    return key == 'y' || key == 'Y';
}

// Fills the whole image with FREE_MARK, then lays the system area over its start.
bool write_image(int image) {
    std::memset(fill_buffer, FREE_MARK, sizeof fill_buffer);
    for (uint32_t written = 0; written < IMAGE_SIZE; written += FILL_CHUNK_SIZE) {
        if (!write_fully(image, fill_buffer, FILL_CHUNK_SIZE)) {
            return false;
        }
    }
    if (lseek(image, 0, SEEK_SET) != 0) {
        return false;
    }
    print_message("Writting system");
    return write_fully(image, system_buffer, SYSTEM_AREA_SIZE);
}

}  // namespace

int run_dsk_init(int argc, char** argv) {
    print_banner("Create empty .ODI (ORION DISK IMAGE) file");
    if (argc != 3) {
        print_message("USE: dsk_init <ODI_filename> <system_filename>");
        return 0;
    }
    const char* image_name = argv[1];
    const char* system_name = argv[2];

    load_system_area(system_name);
    if (system_buffer[0] != SYSTEM_SIGNATURE && !user_confirms(system_name)) {
        end_run(FAILURE_STATUS);
    }

    print_message("formatting...");
    flush_messages();
    int image = open(image_name, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (image < 0) {
        fail_naming("%s create error !", image_name);
    }
    bool written = write_image(image);
    // The close is checked too: it is where a delayed write error may surface.
    if (close(image) != 0 || !written) {
        fail_naming("%s write error !", image_name);
    }
    print_message("Done.");
    return 0;
}
