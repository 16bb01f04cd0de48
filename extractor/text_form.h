// A file taken as CP/M text: it ends at its first end-of-file mark, and each CR LF is a line end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace odi {

// Turns the `size` bytes of `data` into the host's text form in place: they end before the first
// 0x1A, and each CR LF becomes the host's line end; every other byte, a lone CR or LF too, stays.
// Returns the new size, never more than `size`.
size_t to_host_text(uint8_t* data, size_t size);

}  // namespace odi
