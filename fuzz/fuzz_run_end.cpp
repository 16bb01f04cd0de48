/*
 * Stores the run's status before jumping to run_end_point, which setjmp must have filled.
 */
#include "fuzz_run_end.h"

#include <cstdio>

#include "platform/platform.h"

using namespace odi;

std::jmp_buf run_end_point;
int run_end_status = 0;

void end_run(int status) {
    std::fflush(stdout);
    run_end_status = status;
    std::longjmp(run_end_point, 1);
}
