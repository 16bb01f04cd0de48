// dskrm: erases files from an ORION disk image the way CP/M does, by marking every entry of
// each chosen chain free; the blocks they listed become free with them.
#pragma once

namespace odi {

// The whole program; argv as given to main. Returns the run's exit status.
int run_dskrm(int argc, char** argv);

}  // namespace odi
