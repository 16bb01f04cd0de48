// Built on the host calls alone, so every host shares it.
#include "platform.h"

namespace odi {

namespace {

// Opens `path`; for READ_WRITE_CREATE, an existing file first, so that a new one is known as
// this run's own.
host_file open_noting_creation(const char* path, open_mode mode, bool* created) {
    *created = false;
    if (mode != open_mode::READ_WRITE_CREATE) {
        return open_file(path, mode);
    }
    host_file file = open_file(path, open_mode::READ_WRITE);
    if (file != NO_FILE || !last_error_was_missing()) {
        return file;
    }
    file = open_file(path, open_mode::READ_WRITE_NEW);
    if (file != NO_FILE) {
        *created = true;
        return file;
    }
    // Made by another run meanwhile, or a link that points nowhere: created through it, or not.
    return last_error_was_existing() ? open_file(path, mode) : NO_FILE;
}

}  // namespace

host_file open_locked(const char* path, open_mode mode, lock_kind kind, bool* created) {
    bool made_here = false;
    for (;;) {
        bool made = false;
        host_file file = open_noting_creation(path, mode, &made);
        made_here = made_here || made;
        if (created) {
            *created = made_here;
        }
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
