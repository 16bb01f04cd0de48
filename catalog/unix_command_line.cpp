/*
 * Wraps next_option so that help, the version and usage errors are dealt with here and just a
 * program's own letters reach its loop. A caller repeats next_unix_option until OPTIONS_END, and
 * must stop at RUN_OVER and exit with the status left in *status.
 */
#include "unix_command_line.h"

#include <cstdio>
#include <cstring>

#include "messages/messages.h"
#include "platform/platform.h"

namespace odi {

namespace {

constexpr int VERSION_OPTION = 0x100;  // beyond every character: --version has no short form
constexpr long_option LONG_OPTIONS[] = {
    {"help", false, 'h'}, {"version", false, VERSION_OPTION}, {nullptr, false, 0}};

}  // namespace

int usage_error(const unix_program& program) {
    std::fprintf(stderr, "%s\n", program.usage);
    return FAILURE_STATUS;
}

int next_unix_option(const unix_program& program, int argc, char** argv, const char* short_options,
                     const char** argument, int* status, int* position) {
    char options[64] = "h";
    // The buffer already holds "h", so up to 62 letters can follow and the last byte is kept for
    // the terminator that strncat adds.
    std::strncat(options, short_options, sizeof options - 2);
    int option = next_option(argc, argv, options, LONG_OPTIONS, argument, position);
    switch (option) {
        case -1:
            return OPTIONS_END;
        case 'h':
            std::printf("%s\n", program.usage);
            *status = finish_requested_output(program.name);
            return RUN_OVER;
        case VERSION_OPTION:
            print_version(program.name);
            *status = finish_requested_output(program.name);
            return RUN_OVER;
        case '?':
        case ':':
            *status = usage_error(program);
            return RUN_OVER;
        default:
            return option;
    }
}

}  // namespace odi
