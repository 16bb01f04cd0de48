// The family's texts, as the page takes them. Until the shared texts of messages/ are on the
// branch, the few the page needs are here (web_texts.cpp), under the same names, so that
// taking the shared ones is a change of this file alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core.h"

namespace odi {

namespace dsk_init_text {
constexpr const char* WRONG_SIZE = "%s wrong size - expect %d, read %d !";
constexpr const char* NO_SYSTEM = "Warning ! Possible %s no system file, continue (Y/N) ?";
constexpr const char* FORMATTING = "formatting...";
constexpr const char* WRITING_SYSTEM = "Writting system";  // the system's own spelling
constexpr const char* WRITE_ERROR = "%s write error !";
constexpr const char* DONE = "Done.";
}  // namespace dsk_init_text

size_t format_put_failure(const job_result& result, const char* source_name, const char* image_name,
                          char* line, size_t room);

struct reader_failure {
    bool names_file;
    char reason[160];
};
reader_failure describe_reader_failure(const job_result& result);

constexpr size_t LISTING_LINE_SIZE = 64;
size_t format_listing_line(const file_chain& file, bool long_form, char line[LISTING_LINE_SIZE]);
size_t format_listing_summary(uint32_t files, const directory_catalog& catalog,
                              char line[LISTING_LINE_SIZE]);
size_t format_check_verdict(const char* name, uint32_t problems, char* line, size_t room);

}  // namespace odi
