// The texts of web_texts.h, as the programs print them, until the shared ones replace them.
#include "web_texts.h"

#include <cstdio>

namespace odi {

namespace {

// Turns the result of snprintf, which is the length the whole text would have had, into the bytes
// that really stand in the buffer. With a room of 10, a length of 9 stays 9, while 10 or 12 both
// become 9, because the last byte holds the terminator. A negative length means the formatting
// failed and counts as no text. The room must be at least 1.
size_t clipped(int length, size_t room) {
    if (length < 0) {
        return 0;
    }
    return static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
}

}  // namespace

// The returned length covers the message without a newline, which odi_put appends itself. For NONE
// the buffer is left unwritten and the length is 0.
size_t format_put_failure(const job_result& result, const char* source_name, const char* image_name,
                          char* line, size_t room) {
    switch (result.error) {
        case job_error::NONE:
            return 0;
        case job_error::SOURCE_READ:
            return clipped(std::snprintf(line, room, "%s file read error !", source_name), room);
        case job_error::BAD_NAME:
            return clipped(std::snprintf(line, room, "%s bad file name !", source_name), room);
        case job_error::READ_ONLY:
            return clipped(std::snprintf(line, room, "%s file is read only !", source_name), room);
        case job_error::NOT_AN_IMAGE:
            return clipped(std::snprintf(line, room, "%s is not an .ODI image !", image_name),
                           room);
        case job_error::DISK_FULL:
            // The bell counts in the length, 12 for this text, so a caller that shows it on a page
            // has to take it off the end.
            return clipped(std::snprintf(line, room, "Disk full !\a"), room);
        case job_error::IMAGE_WRITE:
            return clipped(std::snprintf(line, room, "%s image write error !", image_name), room);
        // Errors without a case of their own all end here, so a new job_error value is reported as
        // a read error until it gets one.
        default:
            return clipped(std::snprintf(line, room, "%s image read error !", image_name), room);
    }
}

reader_failure describe_reader_failure(const job_result& result) {
    reader_failure failure{};
    switch (result.error) {
        case job_error::NOT_AN_IMAGE:
            std::snprintf(failure.reason, sizeof failure.reason,
                          "not an image (%lld bytes, shorter than its directory's end)",
                          static_cast<long long>(result.length));
            break;
        case job_error::BLOCK_OUT_OF_RANGE:
            // The fault lies in one file's block list, so the caller puts that file's name before
            // the reason instead of the image's.
            failure.names_file = true;
            std::snprintf(failure.reason, sizeof failure.reason,
                          "block %u is not a data block (%u to %u)",
                          static_cast<unsigned>(result.value), unsigned{FIRST_DATA_BLOCK},
                          unsigned{LAST_BLOCK});
            break;
        case job_error::BLOCK_PAST_END:
            failure.names_file = true;
            std::snprintf(failure.reason, sizeof failure.reason,
                          "block %u lies past the end of the image",
                          static_cast<unsigned>(result.value));
            break;
        default:
            // The reason goes through a format of its own, so a percent sign in it is printed as
            // it stands.
            std::snprintf(failure.reason, sizeof failure.reason, "%s", result.reason);
            break;
    }
    return failure;
}

size_t format_listing_line(const file_chain& file, bool long_form, char line[LISTING_LINE_SIZE]) {
    char shown[SHOWN_NAME_SIZE];
    format_shown_name(file, shown, true);
    for (char* c = shown; *c; ++c) {
        // Control bytes such as a newline would break the one-line-a-file listing. Without the
        // cast, a signed char of 0xE9 would compare as -23 and be replaced too.
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) {
            *c = '?';
        }
    }
    if (!long_form) {
        return clipped(std::snprintf(line, LISTING_LINE_SIZE, "%s\n", shown), LISTING_LINE_SIZE);
    }
    return clipped(
        std::snprintf(line, LISTING_LINE_SIZE, "%7u %3u %c%c%c %s\n",
                      static_cast<unsigned>(file.size), static_cast<unsigned>(file.block_count),
                      is_read_only(file) ? 'r' : '-', is_system(file) ? 's' : '-',
                      is_archived(file) ? 'a' : '-', shown),
        LISTING_LINE_SIZE);
}

// The count comes from the caller because odi_list leaves fragments out, so it can be lower than
// the catalog's own file count.
size_t format_listing_summary(uint32_t files, const directory_catalog& catalog,
                              char line[LISTING_LINE_SIZE]) {
    return clipped(
        std::snprintf(
            line, LISTING_LINE_SIZE, "%u files, %u bytes free, %u of %u directory entries free\n",
            static_cast<unsigned>(files), static_cast<unsigned>(catalog.free_blocks * BLOCK_SIZE),
            static_cast<unsigned>(catalog.free_entries), static_cast<unsigned>(DIR_ENTRIES)),
        LISTING_LINE_SIZE);
}

size_t format_check_verdict(const char* name, uint32_t problems, char* line, size_t room) {
    if (problems == 0) {
        return clipped(std::snprintf(line, room, "%s: clean\n", name), room);
    }
    return clipped(
        std::snprintf(line, room, "%s: %u problems\n", name, static_cast<unsigned>(problems)),
        room);
}

}  // namespace odi
