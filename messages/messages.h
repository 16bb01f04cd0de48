// Every text the family prints, and the two ways of printing it: dsk_init and dskput speak on
// standard output, one line a message after their banner; the read-side tools speak like Unix
// tools, diagnostics on standard error as "PROGRAM: NAME: reason".
#pragma once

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
}  // namespace dskput_text

void print_banner(const char* title);
// printf-style, on standard output; the newline is added here.
[[gnu::format(printf, 1, 2)]] void print_message(const char* format, ...);
// Prints a message that names a file (`format` holds one %s) and ends the run with 13.
[[noreturn]] void fail_naming(const char* format, const char* file_name);

// What the first argument of dsk_init and dskput asks for.
enum class lone_request { NONE, HELP, VERSION };
// "-h"/"--help" or "--version" as the only argument.
lone_request lone_request_of(int argc, char** argv);
// "PROGRAM (odi-tools) VERSION", the version being the project's own.
void print_version(const char* program);
// The status of a run whose whole job was output it was asked for (the usage of -h, the
// version): 0 when it reached standard output, 13 when it could not (a full device, a closed
// stream), which a read-side `program` also reports as "PROGRAM: standard output: reason".
int finish_requested_output(const char* program);

// Read-side diagnostics on standard error: "PROGRAM: NAME: reason", or "PROGRAM: reason" when
// `name` is null.
[[gnu::format(printf, 3, 4)]] void report(const char* program, const char* name, const char* format,
                                          ...);

}  // namespace odi
