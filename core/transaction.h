// The undo of a job that writes: the directory and the length as they were when the job read
// them go back unless the job committed. Blocks that were free may differ afterwards; nothing
// that a file in the directory holds does.
#pragma once

#include <cstdint>

#include "core.h"

namespace odi {

class store_transaction {
  public:
    // `directory` holds the DIR_SIZE bytes the job read from the image of `length` bytes.
    store_transaction(image_store& image, const uint8_t* directory, int64_t length)
        : image_(image), directory_(directory), length_(length) {}
    store_transaction(const store_transaction&) = delete;
    store_transaction& operator=(const store_transaction&) = delete;
    ~store_transaction();

    // The directory write is about to start: from now on the undo writes the old one back.
    void directory_touched() { directory_touched_ = true; }
    // Makes the writes so far the image's state: flushes, and undoes when the flush fails.
    job_result commit();
    // Fails the job: fills `result` (error, step, the store's reason) and undoes.
    job_result fail(job_error error, job_step step);
    // Undoes now; false when the image could not be put back as it was.
    bool undo();

  private:
    image_store& image_;
    const uint8_t* directory_;
    int64_t length_;
    bool directory_touched_ = false;
    bool finished_ = false;
};

// Writes `new_directory` over the one `loaded` read, in one transfer, and flushes; on a failure
// the loaded one goes back. The end of every job that changes the directory alone.
job_result write_directory(image_store& image, const image_directory& loaded,
                           const uint8_t new_directory[DIR_SIZE]);

// read_image_directory without the decoding, for a job that works on the entries themselves:
// the catalog is left as it was.
job_result read_directory_bytes(image_store& image, image_use use, image_directory* directory);

// A result for a failure of `image` at `step`, with the store's words for it.
job_result store_failure(const image_store& image, job_error error, job_step step);

}  // namespace odi
