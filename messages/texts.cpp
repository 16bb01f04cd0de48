/*
 * Turns job results and catalog data into text in buffers the callers own, printing nothing
 * itself. The functions that return a length give the characters really stored, without the
 * terminating null, so a caller can append the next line at that offset or write the buffer out as
 * it is. Failures are worded by two separate switches, one for a failed put and one for the
 * readers, so the same error can read differently in each.
 */
#include "texts.h"

#include <cstdio>

namespace odi {

// The error picks both the wording and the name it is about: the source for a bad name, an image
// for a failed write. Errors without a case of their own are worded as an image read error. NONE
// returns 0 and leaves the line untouched, not even terminated, so the length has to be looked at
// before the text.
size_t format_put_failure(const job_result& result, const char* source_name, const char* image_name,
                          char* line, size_t room) {
    int length = 0;
    switch (result.error) {
        case job_error::NONE:
            length = 0;
            break;
        case job_error::SOURCE_READ:
            length = std::snprintf(line, room, dskput_text::FILE_READ_ERROR, source_name);
            break;
        case job_error::BAD_NAME:
            length = std::snprintf(line, room, dskput_text::BAD_NAME, source_name);
            break;
        case job_error::READ_ONLY:
            length = std::snprintf(line, room, dskput_text::READ_ONLY, source_name);
            break;
        case job_error::NOT_AN_IMAGE:
            length = std::snprintf(line, room, dskput_text::NOT_AN_IMAGE, image_name);
            break;
        case job_error::DISK_FULL:
            length = std::snprintf(line, room, "%s", dskput_text::DISK_FULL);
            break;
        case job_error::IMAGE_WRITE:
            length = std::snprintf(line, room, dskput_text::IMAGE_WRITE_ERROR, image_name);
            break;
        default:  // a failed read of the image
            length = std::snprintf(line, room, dskput_text::IMAGE_READ_ERROR, image_name);
            break;
    }
    if (length < 0) {
        return 0;
    }
    // snprintf returns the length the whole text would need, not what it stored. With a room of 10
    // and a text of 25 characters, 9 are in the line and 9 is returned. The room must be at least
    // 1, or the subtraction wraps.
    return static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
}

reader_failure describe_reader_failure(const job_result& result) {
    // Zeroing sets the defaults the cases rely on: the failure is about the image, and there is no
    // undo line. A case changes only what differs.
    reader_failure failure{};
    char* reason = failure.reason;
    size_t room = sizeof failure.reason;
    switch (result.error) {
        case job_error::NOT_AN_IMAGE:
            // A file too short to hold the directory is told apart by its length; otherwise the
            // length would explain nothing and is left out.
            if (result.length < DIRECTORY_END) {
                std::snprintf(reason, room,
                              "not an image (%lld bytes, shorter than its directory's end)",
                              static_cast<long long>(result.length));
            } else {
                std::snprintf(reason, room, "not an image");
            }
            break;
        case job_error::BLOCK_OUT_OF_RANGE:
            failure.names_file = true;
            // What result.value means depends on the error: a block number here and in the next
            // case, an extent number for a lost extent, a directory entry for a fragment.
            std::snprintf(reason, room, "block %u is not a data block (%u to %u)",
                          static_cast<unsigned>(result.value), unsigned{FIRST_DATA_BLOCK},
                          unsigned{LAST_BLOCK});
            break;
        case job_error::BLOCK_PAST_END:
            failure.names_file = true;
            std::snprintf(reason, room, "block %u lies past the end of the image",
                          static_cast<unsigned>(result.value));
            break;
        case job_error::LOST_EXTENT:
            failure.names_file = true;
            std::snprintf(reason, room, "extent %u is missing",
                          static_cast<unsigned>(result.value));
            break;
        case job_error::FRAGMENT:
            failure.names_file = true;
            // A fragment needs two numbers, so the extent comes in result.detail beside the entry
            // in result.value.
            std::snprintf(reason, room, "fragment at entry %u (from extent %u) belongs to no file",
                          static_cast<unsigned>(result.value),
                          static_cast<unsigned>(result.detail));
            break;
        case job_error::IMAGE_ENDS_EARLY:
            failure.names_file = true;
            std::snprintf(reason, room, "the image ends inside its blocks");
            break;
        case job_error::IMAGE_WRITE:
            std::snprintf(reason, room, "cannot write the directory: %s", result.reason);
            // Only a failed write can leave a half-changed directory behind, so this is the one
            // case that may fill the second line. It stays empty when the undo worked.
            if (result.undo_failed) {
                std::snprintf(failure.undo_line, sizeof failure.undo_line,
                              "the directory could not be put back (%s); some files may be erased",
                              result.undo_reason);
            }
            break;
        default:
            std::snprintf(reason, room, "%s", result.reason);
            break;
    }
    return failure;
}

namespace {

// Makes snprintf's result safe to use as an offset: an encoding error counts as nothing written,
// and a cut text counts only what fits before the null. For a room of 64, a result of 20 stays 20,
// while 64 or 70 becomes 63. A cut line has lost its newline, and the room must not be 0.
size_t clipped(int length, size_t room) {
    if (length < 0) {
        return 0;
    }
    return static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
}

}  // namespace

size_t format_listing_line(const file_chain& file, bool long_form, char line[LISTING_LINE_SIZE]) {
    char shown[SHOWN_NAME_SIZE];
    // A control byte shown as '?' matches it again as a pattern.
    format_shown_name(file, shown, true, shown_bytes::PRINTABLE);
    if (!long_form) {
        return clipped(std::snprintf(line, LISTING_LINE_SIZE, "%s\n", shown), LISTING_LINE_SIZE);
    }
    // The widths are minimums that keep the columns aligned. A read-only file of 1234 bytes in 2
    // blocks gives "   1234   2 r-- " and then its name; each unset attribute keeps its place as a
    // dash.
    return clipped(
        std::snprintf(line, LISTING_LINE_SIZE, "%7u %3u %c%c%c %s\n",
                      static_cast<unsigned>(file.size), static_cast<unsigned>(file.block_count),
                      is_read_only(file) ? 'r' : '-', is_system(file) ? 's' : '-',
                      is_archived(file) ? 'a' : '-', shown),
        LISTING_LINE_SIZE);
}

// The file count is the caller's: dskls passes the number of files it listed, so patterns lower
// it, while the free space and free entries come from the catalog and describe the whole image.
// Free space is counted in whole blocks and shown in bytes.
size_t format_listing_summary(uint32_t files, const directory_catalog& catalog,
                              char line[LISTING_LINE_SIZE]) {
    return clipped(std::snprintf(line, LISTING_LINE_SIZE,
                                 "%u %s, %u bytes free, %u of %u directory entries free\n",
                                 static_cast<unsigned>(files), files == 1 ? "file" : "files",
                                 static_cast<unsigned>(catalog.free_blocks * BLOCK_SIZE),
                                 static_cast<unsigned>(catalog.free_entries),
                                 static_cast<unsigned>(DIR_ENTRIES)),
                   LISTING_LINE_SIZE);
}

// The name is printed as given, and only a count of exactly 1 takes the singular, as in "NAME: 1
// problem".
size_t format_check_verdict(const char* name, uint32_t problems, char* line, size_t room) {
    if (problems == 0) {
        return clipped(std::snprintf(line, room, "%s: clean\n", name), room);
    }
    return clipped(std::snprintf(line, room, "%s: %u %s\n", name, static_cast<unsigned>(problems),
                                 problems == 1 ? "problem" : "problems"),
                   room);
}

}  // namespace odi
