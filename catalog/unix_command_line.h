// The Unix-style command line that dskls, dskget, dskrm and dskcheck share (dskrm writes, but
// speaks as the readers do): -h and --help print the usage on standard output (0), --version the
// version (0), and an unknown option or a missing argument is a usage error: the usage on
// standard error, status 13.
#pragma once

namespace odi {

struct unix_program {
    const char* name;   // "dskls", as every diagnostic begins
    const char* usage;  // one or more lines, without the last newline
};

// Returned by next_unix_option: no option is left; or the run is over, its status in *status.
constexpr int OPTIONS_END = -1;
constexpr int RUN_OVER = -2;

// The next of the program's own options (from `short_options`, getopt's form), OPTIONS_END, or
// RUN_OVER after help, the version or a usage error. `*position` starts at 0 for each parse;
// after OPTIONS_END it is the index of the first operand.
int next_unix_option(const unix_program& program, int argc, char** argv, const char* short_options,
                     const char** argument, int* status, int* position);

// Prints the usage on standard error; returns 13.
int usage_error(const unix_program& program);

}  // namespace odi
