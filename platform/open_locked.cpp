// Built on the host calls alone, so every host shares it.
#include "platform.h"

namespace odi {

host_file open_locked(const char* path, open_mode mode, lock_kind kind) {
    for (;;) {
        host_file file = open_file(path, mode);
        if (file == NO_FILE) {
            return NO_FILE;
        }
        if (!lock_file(file, kind)) {
            close_file(file);
            return NO_FILE;
        }
        if (path_names_file(path, file)) {
            return file;
        }
        // Removed or replaced while this run waited: the lock guards a file nobody will see.
        close_file(file);
    }
}

}  // namespace odi
