// The stores on host files, through the platform layer. The file is opened, locked and closed
// by its owner (a program's run, the mount's operation); a store only moves bytes.
#pragma once

#include "image_store.h"
#include "platform/platform.h"

namespace odi {

class file_store final : public image_store {
  public:
    explicit file_store(host_file file) : file_(file) {}

    int64_t read_at(void* buffer, size_t size, int64_t offset) override;
    bool write_at(const void* buffer, size_t size, int64_t offset) override;
    bool get_length(int64_t* length) override;
    bool truncate(int64_t length) override;
    bool flush() override;
    bool can_resize() override;
    const char* failure_reason() const override { return reason_; }

  private:
    bool failed();

    host_file file_;
    char reason_[96] = "";
};

// A host file read from its position to its end (a FIFO or a pipe waits for its writer).
class file_source final : public byte_source {
  public:
    explicit file_source(host_file file) : file_(file) {}
    int64_t read(void* buffer, size_t size) override;
    const char* failure_reason() const override { return reason_; }

  private:
    host_file file_;
    char reason_[96] = "";
};

}  // namespace odi
