// For the hosts' prompt_for_key only: how the prompt's line reaches the user, the same on every
// host.
#pragma once

namespace odi {

// Prints `prompt_line` and a newline on standard output, flushed, so that the line shows before
// the run waits for its key.
void show_prompt(const char* prompt_line);

}  // namespace odi
