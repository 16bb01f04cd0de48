// dskget: copies files of an ORION disk image to the host, each whole and under a name that
// stays inside its destination, or one of them to standard output.
#pragma once

namespace odi {

// The whole program; argv as given to main. Returns the run's exit status. Every run starts
// from the same state, so a driver may call it again in the same process.
int run_dskget(int argc, char** argv);

}  // namespace odi
