// In process, the end of a run jumps back to the driver instead of ending the process. Nothing
// between the jump and its target has a destructor to skip: the programs are plain procedural code.
#pragma once

#include <csetjmp>

extern std::jmp_buf run_end_point;
extern int run_end_status;
