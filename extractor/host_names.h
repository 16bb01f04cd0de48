// The names the files of an image get on the host: the shown name in lower case without its
// user area, every byte a host could misread made '_', and a number before the extension for
// each further file of the same name, so that no two files, and no file and a folder outside
// the destination, can ever share a name.
#pragma once

#include <cstdint>

#include "image_format/directory.h"

namespace odi {

// '_' and 8 name bytes, "-" and a number of at most 3 digits, a dot, 3 extension bytes, a NUL.
constexpr uint32_t HOST_NAME_SIZE = 24;

// The host name of every file of the catalog, by listing order. The numbering counts every file
// on the image, so a file gets the same name whichever files a run copies. A fragment, which is
// never written, gets an empty name and counts for nothing.
void name_host_files(const directory_catalog& catalog, char names[][HOST_NAME_SIZE]);

}  // namespace odi
