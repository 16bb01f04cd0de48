// dskput: copies one host file into an existing ORION disk image.
#pragma once

namespace odi {

// The whole program; argv as given to main. Returns the run's exit status.
int run_dskput(int argc, char** argv);

}  // namespace odi
