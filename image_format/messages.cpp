/*
 * Writes printf-style lines to standard output, where they may stay buffered until flush_messages
 * or end_run.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdio>

void print_banner(const char* title) {
    // Passing the title through %s keeps a percent sign in it from being read as a conversion.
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

void flush_messages() {
    std::fflush(stdout);
}

void fail_naming(const char* format, const char* file_name) {
    print_message(format, file_name);
    end_run(FAILURE_STATUS);
}
