// POSIX transfers that finish what they start: a short count from read or write (a pipe, a
// device, a signal) is continued, never taken for the whole transfer.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Reads until `size` bytes have arrived or the file ends. Returns the count read, or -1 when a
// read fails.
ssize_t read_fully(int fd, void* buffer, size_t size);

// Writes all `size` bytes at the file's position, or at `offset` for the positioned form.
// Returns false when a write fails or stops making progress.
bool write_fully(int fd, const void* buffer, size_t size);
bool write_fully_at(int fd, const void* buffer, size_t size, off_t offset);

// Reads up to `size` bytes at `offset`; stops early only at the end of the file or on an error.
// Returns the count read.
size_t read_at(int fd, void* buffer, size_t size, off_t offset);
