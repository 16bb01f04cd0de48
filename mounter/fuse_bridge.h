// The mount's calls into libfuse: the file-system operations handed to FUSE, each a thin call
// of the mount's state, and the mount's life from fuse_new to fuse_destroy.
#pragma once

#include "mounter/mount_state.h"

namespace odi {

struct serve_options {
    const char* mount_point;
    const char* image_name;  // shown as the file system's source, as mount(8) lists it
    bool foreground;
};

// Mounts, serves the kernel's requests until the folder is unmounted (or a SIGINT, SIGTERM or
// SIGHUP asks for the end, which unmounts it), and returns 0; libfuse has said why on standard
// error when it returns another value.
int serve(mount_state& state, const serve_options& options);

}  // namespace odi
