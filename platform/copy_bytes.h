// The copy of bytes between two open files through a buffer of the program's, built on the host
// calls alone: every host's copy_file_bytes ends in it where the host cannot copy by itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace odi {

// As copy_file_bytes, for the bytes from `offset` on.
int64_t copy_through_buffer(host_file from, int64_t offset, host_file to, size_t size,
                            copy_side* failed_side);

}  // namespace odi
