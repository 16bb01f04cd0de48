// What every fuzz target shares: an invariant check that aborts with its line, a reader of the
// fuzzer's bytes that reads 0 once they run out, and a folder of its own for the files a run
// writes, and whole files read and written.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define CHECK(condition)                                                                    \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "invariant failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

class input_reader {
  public:
    input_reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint32_t u16() { return byte() | byte() << 8; }
    uint32_t u24() { return u16() | byte() << 16; }
    std::vector<uint8_t> take(size_t count) {
        size_t available = size_ - position_ < count ? size_ - position_ : count;
        std::vector<uint8_t> taken(data_ + position_, data_ + position_ + available);
        position_ += available;
        return taken;
    }
    std::vector<uint8_t> rest() { return take(size_ - position_); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// A fresh folder named `prefix`-XXXXXX, memory-backed where there is one: each run writes and
// reads back whole images.
inline std::string make_work_dir(const std::string& prefix) {
    for (const char* base : {"/dev/shm/", "/tmp/"}) {
        std::string pattern = base + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            return pattern;
        }
    }
    std::abort();
}

// Whole files, read without following a link and written in binary mode.
inline std::vector<uint8_t> read_whole(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    CHECK(fd >= 0);
    struct stat status {};
    CHECK(fstat(fd, &status) == 0);
    std::vector<uint8_t> contents(static_cast<size_t>(status.st_size));
    CHECK(contents.empty() || read(fd, contents.data(), contents.size()) == status.st_size);
    close(fd);
    return contents;
}

inline void write_whole(const std::string& path, const std::vector<uint8_t>& contents) {
    FILE* file = std::fopen(path.c_str(), "wb");
    CHECK(file != nullptr);
    CHECK(contents.empty() ||
          std::fwrite(contents.data(), 1, contents.size(), file) == contents.size());
    CHECK(std::fclose(file) == 0);
}
