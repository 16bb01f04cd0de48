/*
 * Keeps an image in a vector that grows on demand, and hands out a caller's bytes from a moving
 * position. Offsets and lengths are checked before the vector is touched, so a refused write or
 * truncate leaves the image as it was.
 */
#include "image_store.h"

#include <cstring>

namespace odi {

int64_t memory_store::read_at(void* buffer, size_t size, int64_t offset) {
    auto length = static_cast<int64_t>(bytes_.size());
    if (offset < 0) {
        return -1;
    }
    if (offset >= length || size == 0) {
        return 0;
    }
    int64_t available = length - offset;
    // With 100 bytes held, a read of 20 at offset 90 returns 10.
    size_t count = static_cast<int64_t>(size) < available ? size : static_cast<size_t>(available);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return static_cast<int64_t>(count);
}

bool memory_store::write_at(const void* buffer, size_t size, int64_t offset) {
    if (offset < 0 || offset + static_cast<int64_t>(size) > MEMORY_IMAGE_LIMIT) {
        return false;
    }
    size_t end = static_cast<size_t>(offset) + size;
    // A write past the end fills the gap with zeros: 4 bytes at offset 20 of a 10-byte image make
    // it 24 long, with bytes 10 to 19 zero.
    if (end > bytes_.size()) {
        bytes_.resize(end, 0);
    }
    if (size > 0) {
        std::memcpy(bytes_.data() + offset, buffer, size);
    }
    return true;
}

bool memory_store::get_length(int64_t* length) {
    *length = static_cast<int64_t>(bytes_.size());
    return true;
}

bool memory_store::truncate(int64_t length) {
    if (length < 0 || length > MEMORY_IMAGE_LIMIT) {
        return false;
    }
    bytes_.resize(static_cast<size_t>(length), 0);
    return true;
}

int64_t memory_source::read(void* buffer, size_t size) {
    // Once all bytes are taken, left is 0 and further reads return 0, the end of the source.
    size_t left = size_ - taken_;
    size_t count = size < left ? size : left;
    if (count > 0) {
        std::memcpy(buffer, data_ + taken_, count);
    }
    taken_ += count;
    return static_cast<int64_t>(count);
}

}  // namespace odi
