// Kept in a file of its own so that an in-process driver can link its own end of a run.
#include <cstdio>
#include <cstdlib>

#include "platform.h"

namespace odi {

void end_run(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace odi
