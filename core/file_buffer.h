// Room for one whole file of an image, MAX_FILE_SIZE bytes. Taken from the C library's heap:
// a program then needs no C++ runtime loaded, and only the pages a file fills are touched.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core.h"

namespace odi {

class file_buffer {
  public:
    file_buffer() : data_(static_cast<uint8_t*>(std::malloc(MAX_FILE_SIZE))) {}
    ~file_buffer() { std::free(data_); }
    file_buffer(const file_buffer&) = delete;
    file_buffer& operator=(const file_buffer&) = delete;

    // Null when the memory could not be had.
    uint8_t* data() const { return data_; }

  private:
    uint8_t* data_;
};

}  // namespace odi
