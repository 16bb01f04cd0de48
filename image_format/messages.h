// Console output shared by both programs: every message is one line on standard output, and a
// run ends through end_run so that nothing printed is ever lost.
#pragma once

constexpr int FAILURE_STATUS = 13;

// The project notice printed as the second line of each banner.
constexpr const char* NOTICE_LINE = "odi-tools (c) 2026";

void print_banner(const char* title);

// printf-style; the newline is added here.
[[gnu::format(printf, 1, 2)]] void print_message(const char* format, ...);

// Flushes standard output so that a line is on screen before the program waits for a key.
void flush_messages();

// Ends the run with the given status after flushing standard output.
[[noreturn]] void end_run(int status);

// Prints a failure message that names a file (`format` holds one %s) and ends the run with 13.
[[noreturn]] void fail_naming(const char* format, const char* file_name);
