#include <cstring>

#include "core.h"
#include "transaction.h"

namespace odi {

namespace {

// The fill goes out a few tracks at a time: a handful of writes instead of thousands.
constexpr uint32_t FILL_CHUNK_SIZE = 10 * TRACK_SIZE;
static_assert(IMAGE_SIZE % FILL_CHUNK_SIZE == 0);

}  // namespace

job_result fill_empty_image(image_store& image) {
    if (image.can_resize() && !image.truncate(0)) {
        return store_failure(image, job_error::IMAGE_WRITE, job_step::TRUNCATE);
    }
    uint8_t fill[FILL_CHUNK_SIZE];
    std::memset(fill, FREE_MARK, sizeof fill);
    for (uint32_t written = 0; written < IMAGE_SIZE; written += FILL_CHUNK_SIZE) {
        if (!image.write_at(fill, FILL_CHUNK_SIZE, written)) {
            return store_failure(image, job_error::IMAGE_WRITE, job_step::WRITE_BLOCKS);
        }
    }
    return {};
}

job_result write_system_area(image_store& image, const uint8_t system_area[SYSTEM_AREA_SIZE]) {
    if (!image.write_at(system_area, SYSTEM_AREA_SIZE, 0)) {
        return store_failure(image, job_error::IMAGE_WRITE, job_step::WRITE_BLOCKS);
    }
    // A write error the host delays to the close shows here, while the caller holds the image.
    if (!image.flush()) {
        return store_failure(image, job_error::IMAGE_WRITE, job_step::FLUSH);
    }
    return {};
}

job_result make_image(image_store& image, const uint8_t system_area[SYSTEM_AREA_SIZE]) {
    job_result result = fill_empty_image(image);
    if (!result.ok()) {
        return result;
    }
    return write_system_area(image, system_area);
}

}  // namespace odi
