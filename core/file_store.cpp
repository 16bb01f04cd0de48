/*
 * Passes a store's and a source's transfers to the platform functions and keeps the reason when
 * one fails. The reason is copied into the object at that moment and a later success does not
 * clear it, so it means something only after a failed call.
 */
#include "file_store.h"

#include <cstdio>

namespace odi {

namespace {

void keep_reason(char* reason, size_t size) {
    std::snprintf(reason, size, "%s", last_error_reason());
}

}  // namespace

// Returns false so that a caller can write "call || failed()": the reason is fetched only when the
// call failed, and the result stays false.
bool file_store::failed() {
    keep_reason(reason_, sizeof reason_);
    return false;
}

int64_t file_store::read_at(void* buffer, size_t size, int64_t offset) {
    // The qualified name is needed: inside the class, plain read_at would find the member itself.
    int64_t got = ::odi::read_at(file_, buffer, size, offset);
    if (got < 0) {
        failed();
    }
    return got;
}

bool file_store::write_at(const void* buffer, size_t size, int64_t offset) {
    return ::odi::write_at(file_, buffer, size, offset) || failed();
}

bool file_store::get_length(int64_t* length) {
    return get_file_length(file_, length) || failed();
}

bool file_store::truncate(int64_t length) {
    return truncate_file(file_, length) || failed();
}

bool file_store::flush() {
    return flush_file(file_) || failed();
}

// A kind that cannot be learned is taken for a file: cutting back a device fails harmlessly.
bool file_store::can_resize() {
    file_kind kind = file_kind::OTHER;
    return !get_file_kind(file_, &kind) || kind == file_kind::REGULAR;
}

int64_t file_source::read(void* buffer, size_t size) {
    int64_t got = read_fully(file_, buffer, size);
    if (got < 0) {
        keep_reason(reason_, sizeof reason_);
    }
    return got;
}

}  // namespace odi
