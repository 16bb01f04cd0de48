// The formatter's single-key answer to its warning prompt.
#pragma once

// Prints the prompt line (printf-style, one string argument) and returns the byte of one keystroke,
// or -1 when no key can be read. On a terminal the key is taken without echo and without waiting
// for Enter, and the terminal's settings are put back before this returns, or before the process
// dies of a signal meanwhile. Elsewhere (a pipe, a file) one byte of standard input is the answer.
int prompt_for_key(const char* format, const char* value);
