// dskput: copies one host file into an existing ORION disk image.
#pragma once

#include "platform/platform.h"

namespace odi {

// The host file being copied; closed by the run that opened it.
extern host_file source_handle;

// The whole program; argv as given to main. Returns the status of a run that ends normally.
int run_dskput(int argc, char** argv);

}  // namespace odi
