// The one host question the pure modules ask, answered for the page: no name is special to a
// browser's download, which makes its own changes for the system it saves to. So the page
// names files as dskget names them on POSIX.
#include "platform/platform.h"

namespace odi {

bool host_name_is_special(const char*) {
    return false;
}

}  // namespace odi
