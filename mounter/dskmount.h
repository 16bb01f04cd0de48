// dskmount: an ORION disk image as a folder, read and written by any program, on FUSE 3.
#pragma once

namespace odi {

// The whole program; argv as given to main. Returns the run's exit status.
int run_dskmount(int argc, char** argv);

}  // namespace odi
