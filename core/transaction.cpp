/*
 * Makes a directory change take effect whole or be undone. A job marks the directory as touched,
 * writes, then ends in commit or fail; the destructor undoes a job that reached neither. The
 * transaction keeps only a pointer to the old directory, so those bytes must outlive it unchanged.
 */
#include "transaction.h"

#include <cstdio>
#include <cstring>

namespace odi {

job_result store_failure(const image_store& image, job_error error, job_step step) {
    job_result result;
    result.error = error;
    result.step = step;
    std::snprintf(result.reason, sizeof result.reason, "%s", image.failure_reason());
    return result;
}

store_transaction::~store_transaction() {
    if (!finished_) {
        static_cast<void>(undo());
    }
}

bool store_transaction::undo() {
    // Set first, so the destructor does not undo a second time.
    finished_ = true;
    bool restored = true;
    if (directory_touched_ && !image_.write_at(directory_, DIR_SIZE, block_offset(0))) {
        // Part of a failed write may not have landed at all: only a directory that still
        // differs is a failed undo.
        uint8_t now_held[DIR_SIZE];
        restored = image_.read_at(now_held, DIR_SIZE, block_offset(0)) == DIR_SIZE &&
                   std::memcmp(now_held, directory_, DIR_SIZE) == 0;
    }
    // Only a file is cut back, and only to a length it really had.
    int64_t now = 0;
    // A length that cannot be read counts as grown, so the cut is still tried.
    if (image_.can_resize() && (!image_.get_length(&now) || now > length_)) {
        // The call stands before `restored` so that an earlier failure does not skip it; the flush
        // below does the same.
        restored = image_.truncate(length_) && restored;
    }
    return image_.flush() && restored;
}

job_result store_transaction::fail(job_error error, job_step step) {
    // The reason is copied before the undo, whose own store calls may replace it.
    job_result result = store_failure(image_, error, step);
    result.undo_failed = !undo();
    if (result.undo_failed) {
        std::snprintf(result.undo_reason, sizeof result.undo_reason, "%s", image_.failure_reason());
    }
    return result;
}

job_result write_directory(image_store& image, const image_directory& loaded,
                           const uint8_t new_directory[DIR_SIZE]) {
    store_transaction transaction(image, loaded.directory, loaded.length);
    // Marked before the write, because a write that fails may still have changed part of the
    // directory.
    transaction.directory_touched();
    if (!image.write_at(new_directory, DIR_SIZE, block_offset(0))) {
        return transaction.fail(job_error::IMAGE_WRITE, job_step::WRITE_DIRECTORY);
    }
    return transaction.commit();
}

job_result store_transaction::commit() {
    if (!image_.flush()) {
        return fail(job_error::IMAGE_WRITE, job_step::FLUSH);
    }
    finished_ = true;
    return {};
}

}  // namespace odi
