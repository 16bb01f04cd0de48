/*
 * Writes the programs' messages and settles what a run returns when printing was its whole job.
 * Text for standard output goes through stdio's buffer, so a failed write may show only when
 * finish_requested_output flushes it. Diagnostics go to standard error through report, which
 * finish_requested_output also uses.
 */
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace odi {

void print_banner(const char* title) {
    print_message("%s", title);
    print_message("%s", NOTICE_LINE);
}

void print_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
}

lone_request lone_request_of(int argc, char** argv) {
    if (argc != 2) {
        return lone_request::NONE;
    }
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        return lone_request::HELP;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        return lone_request::VERSION;
    }
    return lone_request::NONE;
}

void print_version(const char* program) {
    std::printf("%s (odi-tools) %s\n", program, ODI_TOOLS_VERSION);
}

int finish_requested_output(const char* program) {
    const char* reason = nullptr;
    // The flush brings out a failure of text still buffered; ferror remembers one from an earlier
    // write, even if nothing is left to flush.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        reason = std::strerror(errno);
    } else if (standard_output_was_closed()) {
        reason = std::strerror(EBADF);
    }
    if (!reason) {
        return 0;
    }
    if (program) {
        report(program, "standard output", "%s", reason);
    }
    return FAILURE_STATUS;
}

void report(const char* program, const char* name, const char* format, ...) {
    // Buffered output goes first, so it precedes the diagnostic where both streams share a
    // terminal or file.
    std::fflush(stdout);
    if (name) {
        std::fprintf(stderr, "%s: %s: ", program, name);
    } else {
        std::fprintf(stderr, "%s: ", program);
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

}  // namespace odi
