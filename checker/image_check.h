// dskcheck: reads an image under the shared lock, changes nothing, and prints one line per
// problem of its directory, then "NAME: clean" or "NAME: N problems" (status 0 or 13).
#pragma once

namespace odi {

int run_dskcheck(int argc, char** argv);

}  // namespace odi
