// Every text the family prints, and the two ways of printing it: dsk_init and dskput speak on
// standard output, one line a message after their banner; the read-side tools speak like Unix
// tools, diagnostics on standard error as "PROGRAM: NAME: reason".
#pragma once

#include "texts.h"

namespace odi {

void print_banner(const char* title);
// printf-style, on standard output; the newline is added here.
[[gnu::format(printf, 1, 2)]] void print_message(const char* format, ...);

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
