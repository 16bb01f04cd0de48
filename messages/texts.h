// Every text the family prints, built without I/O so that the programs and the web page say
// the same: the fixed messages, the lines for failed jobs, and the listing's lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core.h"

namespace odi {

constexpr int FAILURE_STATUS = 13;

// The project notice printed as the second line of each banner.
constexpr const char* NOTICE_LINE = "odi-tools (c) 2026";

// dsk_init's texts (each %s is a file name).
namespace dsk_init_text {
constexpr const char* BANNER = "Create empty .ODI (ORION DISK IMAGE) file";
constexpr const char* USAGE = "USE: dsk_init <ODI_filename> <system_filename>";
constexpr const char* OPEN_ERROR = "%s open error !";
constexpr const char* WRONG_SIZE = "%s wrong size - expect %d, read %d !";
constexpr const char* NO_SYSTEM = "Warning ! Possible %s no system file, continue (Y/N) ?";
constexpr const char* FORMATTING = "formatting...";
constexpr const char* CREATE_ERROR = "%s create error !";
constexpr const char* NOT_A_DISK = "%s is not a file or disk device !";
constexpr const char* WRITING_SYSTEM = "Writting system";  // the system's own spelling
constexpr const char* WRITE_ERROR = "%s write error !";
constexpr const char* DONE = "Done.";
}  // namespace dsk_init_text

// dskput's texts.
namespace dskput_text {
constexpr const char* BANNER = "Write DOS file to .ODI (ORION DISK IMAGE) file";
constexpr const char* USAGE = "USE: dskput <file_to_copy> <ODI_filename>";
constexpr const char* FILE_OPEN_ERROR = "%s file open error !";
constexpr const char* FILE_READ_ERROR = "%s file read error !";
constexpr const char* IMAGE_OPEN_ERROR = "%s image open error !";
constexpr const char* IMAGE_READ_ERROR = "%s image read error !";
constexpr const char* IMAGE_WRITE_ERROR = "%s image write error !";
constexpr const char* SOURCE_IS_IMAGE = "%s file is the image itself !";
constexpr const char* DISK_FULL = "Disk full !\a";
constexpr const char* NOT_AN_IMAGE = "%s is not an .ODI image !";
constexpr const char* BAD_NAME = "%s bad file name !";
constexpr const char* READ_ONLY = "%s file is read only !";
}  // namespace dskput_text

// The line dskput prints for a failed put (without its newline), naming the source or the
// image as the failure concerns. Returns its length.
size_t format_put_failure(const job_result& result, const char* source_name, const char* image_name,
                          char* line, size_t room);

// A reader's failure on an image or a file (read_image_directory, read_file, remove_files): what
// "PROGRAM: NAME: reason" takes as NAME and reason. The name is the image's path unless the
// failure lies in the file, whose shown name it is then.
struct reader_failure {
    bool names_file;
    char reason[160];
    char undo_line[160];  // a second reason when a failed write could not be undone, or empty
};
reader_failure describe_reader_failure(const job_result& result);

// dskls's lines: the shown name alone, or with -l "SIZE BLOCKS ATTRS NAME"; and -l's summary.
// Control bytes of a name are shown as '?'. Each returns its length, newline included.
constexpr size_t LISTING_LINE_SIZE = 64;
size_t format_listing_line(const file_chain& file, bool long_form, char line[LISTING_LINE_SIZE]);
size_t format_listing_summary(uint32_t files, const directory_catalog& catalog,
                              char line[LISTING_LINE_SIZE]);

// dskcheck's verdict: "NAME: clean" or "NAME: N problem(s)", newline included.
size_t format_check_verdict(const char* name, uint32_t problems, char* line, size_t room);

}  // namespace odi
