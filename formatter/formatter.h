// dsk_init: creates an empty ORION disk image from a system file.
#pragma once

namespace odi {

// The whole program; argv as given to main. Returns the status of a run that ends normally.
int run_dsk_init(int argc, char** argv);

}  // namespace odi
