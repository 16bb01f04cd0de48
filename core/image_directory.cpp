#include <cstdio>

#include "core.h"
#include "transaction.h"

namespace odi {

namespace {

// Statuses a directory entry can hold: user numbers (0 to 31 in the wider CP/M numbering), a
// disk label, time stamps, and FREE_MARK. Anything else is not a directory at all.
constexpr uint8_t DISK_LABEL_STATUS = 0x20;
constexpr uint8_t TIME_STAMPS_STATUS = 0x21;

bool is_directory_status(uint8_t status) {
    return status <= TIME_STAMPS_STATUS || status == FREE_MARK;
}
static_assert(DISK_LABEL_STATUS < TIME_STAMPS_STATUS);

}  // namespace

job_result read_directory_bytes(image_store& image, image_use use, image_directory* directory) {
    if (!image.get_length(&directory->length)) {
        return store_failure(image, job_error::IMAGE_READ, job_step::IMAGE_LENGTH);
    }
    // Read before the length is judged: a folder's length means nothing, its read fails.
    int64_t got = image.read_at(directory->directory, DIR_SIZE, block_offset(0));
    if (got < 0) {
        return store_failure(image, job_error::IMAGE_READ, job_step::READ_DIRECTORY);
    }
    if (directory->length < DIRECTORY_END) {
        job_result result;
        result.error = job_error::NOT_AN_IMAGE;
        result.length = directory->length;
        return result;
    }
    if (got != DIR_SIZE) {
        job_result result;
        result.error = job_error::IMAGE_READ;
        result.step = job_step::READ_DIRECTORY;
        std::snprintf(result.reason, sizeof result.reason, "directory cut short");
        return result;
    }
    if (use == image_use::WRITE) {
        for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
            if (!is_directory_status(
                    directory->directory[index * DIR_ENTRY_SIZE + STATUS_OFFSET])) {
                job_result result;
                result.error = job_error::NOT_AN_IMAGE;
                result.value = index;
                result.length = directory->length;
                return result;
            }
        }
    }
    return {};
}

job_result read_image_directory(image_store& image, image_use use, image_directory* directory) {
    job_result result = read_directory_bytes(image, use, directory);
    if (result.ok()) {
        decode_directory(directory->directory, &directory->catalog, directory->length);
    }
    return result;
}

}  // namespace odi
