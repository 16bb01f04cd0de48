// Built for every host: the prompt's line is written alike on all of them.
#include "show_prompt.h"

#include <cstdio>

namespace odi {

void show_prompt(const char* prompt_line) {
    std::fputs(prompt_line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace odi
