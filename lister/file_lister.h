// dskls: lists the files on an ORION disk image, one shown name a line, or with sizes,
// blocks and attributes and a line of free space.
#pragma once

namespace odi {

// The whole program; argv as given to main. Returns the run's exit status.
int run_dskls(int argc, char** argv);

}  // namespace odi
