/*
 * Turns an index into the decoded catalog into the file's bytes, in two stages. locate_file works
 * from the loaded directory alone: it refuses a chain that cannot give the whole file and lays the
 * others out as byte runs. read_file then copies those runs from the image, in order, into the
 * caller's buffer. check_file_blocks stops after the first stage, so it gives the same refusals
 * without reading the image.
 */
#include "core.h"
#include "file_layout.h"
#include "transaction.h"

namespace odi {

job_result locate_file(const image_directory& directory, uint32_t file, file_layout* layout) {
    job_result result;
    if (file >= directory.catalog.file_count) {
        result.error = job_error::NO_SUCH_FILE;
        return result;
    }
    // A fragment, or a file that lost an extent, is not the file that was put.
    const file_chain& chain = directory.catalog.files[file];
    if (is_fragment(chain)) {
        result.error = job_error::FRAGMENT;
        result.value = chain.entries[0];
        result.detail = chain.first_extent;
        return result;
    }
    if (is_broken(chain)) {
        result.error = job_error::LOST_EXTENT;
        result.value = chain.lost_extent;
        return result;
    }
    uint16_t bad_block = 0;
    layout_fault fault = lay_out_file(directory.directory, directory.catalog.files[file],
                                      directory.length, layout, &bad_block);
    if (fault != layout_fault::NONE) {
        result.error = fault == layout_fault::BLOCK_OUT_OF_RANGE ? job_error::BLOCK_OUT_OF_RANGE
                                                                 : job_error::BLOCK_PAST_END;
        result.value = bad_block;
    }
    return result;
}

job_result check_file_blocks(const image_directory& directory, uint32_t file) {
    file_layout layout;
    return locate_file(directory, file, &layout);
}

// `buffer` must have room for every run of the file, as they are packed one after another from its
// start.
job_result read_file(image_store& image, const image_directory& directory, uint32_t file,
                     uint8_t* buffer, uint32_t* size) {
    *size = 0;
    // Held only for this call: room for a whole directory's worth of runs.
    file_layout layout;
    job_result result = locate_file(directory, file, &layout);
    if (!result.ok()) {
        return result;
    }
    uint32_t total = 0;
    for (uint32_t r = 0; r < layout.run_count; ++r) {
        const byte_run& run = layout.runs[r];
        int64_t got = image.read_at(buffer + total, run.size, run.offset);
        if (got < 0) {
            return store_failure(image, job_error::IMAGE_READ, job_step::READ_BLOCKS);
        }
        total += static_cast<uint32_t>(got);
        // Fewer bytes than asked means the image stops inside this run. With runs of 4096 and 2048
        // bytes and 1000 got from the second, total is 5096, but `*size` stays 0.
        if (got < run.size) {
            result.error = job_error::IMAGE_ENDS_EARLY;
            return result;
        }
    }
    *size = total;
    return result;
}

}  // namespace odi
