// Where the jobs find an image and the bytes of a file to put: small interfaces with a kind in
// memory here (the web page, the mount's buffers, tests) and a kind on host files in
// file_store.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace odi {

// An image's bytes. A transfer that fails leaves its reason in failure_reason().
class image_store {
  public:
    // Up to `size` bytes from `offset`, fewer only where the image ends; -1 when the read fails.
    virtual int64_t read_at(void* buffer, size_t size, int64_t offset) = 0;
    // All `size` bytes at `offset`, growing the image when they reach past its end.
    virtual bool write_at(const void* buffer, size_t size, int64_t offset) = 0;
    virtual bool get_length(int64_t* length) = 0;
    // Cuts or extends the image to `length`; only where can_resize() says so.
    virtual bool truncate(int64_t length) = 0;
    // Reports a write error that the host keeps for later, while the job can still undo.
    virtual bool flush() = 0;
    // Whether the image is a file with a length of its own (not a disk device).
    virtual bool can_resize() = 0;
    virtual const char* failure_reason() const = 0;

  protected:
    // Never deleted through the interface: a program's stores live in its run, and so need no
    // allocator (and no C++ runtime to load) to go.
    ~image_store() = default;
};

// The bytes of a file to put, read once from start to end.
class byte_source {
  public:
    // Up to `size` bytes, fewer only at the end; -1 when the read fails.
    virtual int64_t read(void* buffer, size_t size) = 0;
    virtual const char* failure_reason() const = 0;

  protected:
    ~byte_source() = default;
};

// An image held in memory. It grows as a file would, up to MEMORY_IMAGE_LIMIT.
class memory_store final : public image_store {
  public:
    static constexpr int64_t MEMORY_IMAGE_LIMIT = 64 * 1024 * 1024;

    memory_store() = default;
    explicit memory_store(std::vector<uint8_t> bytes)
        : bytes_(static_cast<std::vector<uint8_t>&&>(bytes)) {}

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

    int64_t read_at(void* buffer, size_t size, int64_t offset) override;
    bool write_at(const void* buffer, size_t size, int64_t offset) override;
    bool get_length(int64_t* length) override;
    bool truncate(int64_t length) override;
    bool flush() override { return true; }
    bool can_resize() override { return true; }
    const char* failure_reason() const override { return "File too large"; }

  private:
    std::vector<uint8_t> bytes_;
};

// Bytes in memory, given out once.
class memory_source final : public byte_source {
  public:
    memory_source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int64_t read(void* buffer, size_t size) override;
    const char* failure_reason() const override { return ""; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t taken_ = 0;
};

}  // namespace odi
