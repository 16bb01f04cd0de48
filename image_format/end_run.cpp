// Kept apart from messages.cpp so that an in-process driver can link its own way of ending a run.
#include <cstdio>
#include <cstdlib>

#include "messages.h"

void end_run(int status) {
    std::fflush(stdout);
    std::exit(status);
}
