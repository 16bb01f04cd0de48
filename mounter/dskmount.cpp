/*
 * Checks the command line, the image and the mount point, then hands a mount_state to serve, which
 * stays in the FUSE loop until the mount ends. The checks come before serve because it may detach
 * from the terminal, and because its own failures come back only as a status with no message. The
 * image is opened here just for the check and closed again; the mount gets its path, not the open
 * file.
 */
#include "dskmount.h"

#include <memory>

#include "catalog/unix_command_line.h"
#include "core/file_store.h"
#include "messages/messages.h"
#include "mounter/fuse_bridge.h"
#include "mounter/mount_state.h"
#include "platform/platform.h"

namespace odi {

namespace {

constexpr const char* PROGRAM = "dskmount";
constexpr const char* USAGE = "usage: dskmount [-r] [-f] <ODI_filename> <DIR>";
constexpr unix_program MOUNTER = {PROGRAM, USAGE};
constexpr size_t PATH_ROOM = 4096;

// The image can be opened as the mount will open it, and holds a directory: a mount of a file
// that is no image would fail every call.
bool check_image(const char* name, const char* path, bool read_only) {
    // Opening in the mount's own mode makes a missing write permission show now, not at the first
    // change to a file.
    host_file file = open_locked(path, read_only ? open_mode::READ : open_mode::READ_WRITE,
                                 lock_kind::SHARED, nullptr);
    if (file == NO_FILE) {
        report(PROGRAM, name, "%s", last_error_reason());
        return false;
    }
    file_store store(file);
    auto directory = std::make_unique<image_directory>();
    job_result result = read_image_directory(store, read_only ? image_use::READ : image_use::WRITE,
                                             directory.get());
    // The directory's bytes are in memory by now, so the file can be closed before the result is
    // sorted out and no return below has to do it.
    close_file(file);
    switch (result.error) {
        case job_error::NONE:
            return true;
        case job_error::NOT_AN_IMAGE:
            if (result.length < static_cast<int64_t>(DIRECTORY_END)) {
                report(PROGRAM, name, "not an image (%lld bytes, shorter than its directory's end)",
                       static_cast<long long>(result.length));
            } else {
                // For a file that is long enough, result.value is the index of the entry that was
                // refused. Multiplied by the entry size it gives the offset of that entry's first
                // byte, its status: entry 3 starts at 3 * DIR_ENTRY_SIZE.
                report(PROGRAM, name, "not an image (entry %u holds status 0x%02X)",
                       static_cast<unsigned>(result.value),
                       static_cast<unsigned>(directory->directory[result.value * DIR_ENTRY_SIZE]));
            }
            return false;
        default:
            report(PROGRAM, name, "%s", result.reason[0] ? result.reason : "read error");
            return false;
    }
}

bool check_mount_point(const char* path) {
    name_kind kind = name_kind::MISSING;
    if (!get_name_kind(path, true, &kind)) {
        report(PROGRAM, path, "%s", last_error_reason());
        return false;
    }
    // The look-up can succeed and still answer that the name is missing, so this case has its own
    // text and does not ask for the last system error.
    if (kind == name_kind::MISSING) {
        report(PROGRAM, path, "no such directory");
        return false;
    }
    if (kind != name_kind::DIRECTORY) {
        report(PROGRAM, path, "not a directory");
        return false;
    }
    return true;
}

}  // namespace

int run_dskmount(int argc, char** argv) {
    bool read_only = false;
    bool foreground = false;
    const char* argument = nullptr;
    int option_status = 0;
    int operand = 0;
    for (int option; (option = next_unix_option(MOUNTER, argc, argv, "rf", &argument,
                                                &option_status, &operand)) != OPTIONS_END;) {
        switch (option) {
            case 'r':
                read_only = true;
                break;
            case 'f':
                foreground = true;
                break;
            case RUN_OVER:
                return option_status;
        }
    }
    // Once the options end, operand is the index of the first argument after them, and exactly two
    // must remain.
    if (argc - operand != 2) {
        return usage_error(MOUNTER);
    }
    const char* image_name = argv[operand];
    const char* mount_point = argv[operand + 1];
    char image_path[PATH_ROOM];
    // fuse_daemonize changes the working directory to the root, after which a relative path would
    // lead elsewhere. The mount point can stay as typed, since serve mounts before that. Messages
    // keep the image name as typed too.
    if (!absolute_path(image_name, image_path, sizeof image_path)) {
        report(PROGRAM, image_name, "%s", last_error_reason());
        return FAILURE_STATUS;
    }
    // The image is checked first, and a failure there skips the mount point, so one run reports
    // one reason.
    if (!check_image(image_name, image_path, read_only) || !check_mount_point(mount_point)) {
        return FAILURE_STATUS;
    }
    // The state and the path buffer must outlive serve, which works through a reference and plain
    // pointers to them.
    auto state = std::make_unique<mount_state>(image_path, read_only);
    serve_options options{mount_point, image_path, foreground};
    return serve(*state, options) == 0 ? 0 : FAILURE_STATUS;
}

}  // namespace odi
