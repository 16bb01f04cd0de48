#include "copy_bytes.h"

namespace odi {

int64_t copy_through_buffer(host_file from, int64_t offset, host_file to, size_t size,
                            copy_side* failed_side) {
    // Large enough for a few transfers a file, small enough to stay on the stack.
    constexpr size_t BUFFER_SIZE = 64 * 1024;
    uint8_t buffer[BUFFER_SIZE];
    size_t total = 0;
    while (total < size) {
        size_t chunk = size - total < BUFFER_SIZE ? size - total : BUFFER_SIZE;
        int64_t got = read_at(from, buffer, chunk, offset + static_cast<int64_t>(total));
        if (got < 0) {
            *failed_side = copy_side::READ;
            return -1;
        }
        if (got > 0 && !write_fully(to, buffer, static_cast<size_t>(got))) {
            *failed_side = copy_side::WRITE;
            return -1;
        }
        total += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < chunk) {
            break;  // `from` ends here
        }
    }
    return static_cast<int64_t>(total);
}

}  // namespace odi
