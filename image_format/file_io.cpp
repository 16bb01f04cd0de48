/*
 * Repeats each POSIX call until the requested size is done, resuming after short counts and after
 * signals that set EINTR. The plain forms move the descriptor's file position, while the
 * positioned ones use pread and pwrite and leave it where it was.
 */
#include "file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

ssize_t read_fully(int fd, void* buffer, size_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < size) {
        ssize_t got = read(fd, bytes + total, size - total);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes that arrived before the error are not reported, though the file position may
            // have moved past them.
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(total);
}

bool write_fully(int fd, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        ssize_t put = write(fd, bytes, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 with bytes still to write would repeat forever, so it counts as failure.
        if (put <= 0) {
            return false;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool write_fully_at(int fd, const void* buffer, size_t size, off_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        ssize_t put = pwrite(fd, bytes, size, offset);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        bytes += put;
        // Moves in step with `bytes`: if 4 of 10 bytes go to offset 100, the other 6 go to 104.
        offset += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

size_t read_at(int fd, void* buffer, size_t size, off_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < size) {
        ssize_t got = pread(fd, bytes + total, size - total, offset + static_cast<off_t>(total));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // An error ends the loop just as the end of the file does, so the caller can only compare
        // the count with `size`.
        if (got <= 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    return total;
}
