// The POSIX host: descriptors, pread/pwrite, flock, termios.
#include <fcntl.h>
#include <getopt.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copy_bytes.h"
#include "platform.h"
#include "show_prompt.h"

namespace odi {

namespace {

int saved_errno = 0;

bool failed() {
    saved_errno = errno;
    return false;
}

int fd_of(host_file file) {
    return static_cast<int>(file);
}

// O_CLOEXEC: no program starts another, but a descriptor should never outlive its run.
constexpr int COMMON_FLAGS = O_CLOEXEC | O_NOCTTY;

// Standard output was closed when the run began: what a program writes there as its data is
// lost, and a write of it fails as it would have.
bool output_was_closed = false;

}  // namespace

void start_program(int*, char***) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            output_was_closed = output_was_closed || fd == STDOUT_FILENO;
            int null_device = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            // open gives the lowest free descriptor, which is this one.
            if (null_device >= 0 && null_device != fd) {
                dup2(null_device, fd);
                close(null_device);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

const char* last_error_reason() {
    return std::strerror(saved_errno);
}

bool last_error_was_missing() {
    return saved_errno == ENOENT;
}

bool last_error_was_existing() {
    return saved_errno == EEXIST;
}

host_file open_file(const char* path, open_mode mode) {
    int flags = COMMON_FLAGS;
    switch (mode) {
        case open_mode::READ:
        case open_mode::READ_STREAM:
            flags |= O_RDONLY;
            break;
        case open_mode::READ_WRITE:
            flags |= O_RDWR;
            break;
        case open_mode::READ_WRITE_CREATE:
            flags |= O_RDWR | O_CREAT;
            break;
        case open_mode::READ_WRITE_NEW:
            flags |= O_RDWR | O_CREAT | O_EXCL;
            break;
    }
    // A FIFO would otherwise wait for a peer before the program could even look at it; the
    // reader of a stream waits for its writer, as every reader does.
    bool waits = mode == open_mode::READ_STREAM;
    int fd;
    do {
        fd = open(path, flags | (waits ? 0 : O_NONBLOCK), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failed();
        return NO_FILE;
    }
    if (waits) {
        return fd;
    }
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
        failed();
        close(fd);
        return NO_FILE;
    }
    return fd;
}

host_file create_new_file(const char* path) {
    int fd;
    do {
        fd = open(path, COMMON_FLAGS | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failed();
        return NO_FILE;
    }
    return fd;
}

bool close_file(host_file file) {
    // After EINTR the descriptor is gone on Linux; closing it again could close another's.
    if (close(fd_of(file)) != 0 && errno != EINTR) {
        return failed();
    }
    return true;
}

bool flush_file(host_file file) {
    // Every close of a descriptor flushes its file: closing a duplicate hands over what the
    // last close would report, and the original, with its lock, stays open.
    int copy = fcntl(fd_of(file), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return failed();
    }
    return close_file(copy);
}

bool get_file_kind(host_file file, file_kind* kind) {
    struct stat status {};
    if (fstat(fd_of(file), &status) != 0) {
        return failed();
    }
    if (S_ISREG(status.st_mode)) {
        *kind = file_kind::REGULAR;
    } else if (S_ISDIR(status.st_mode)) {
        *kind = file_kind::DIRECTORY;
    } else if (S_ISBLK(status.st_mode)) {
        *kind = file_kind::BLOCK_DEVICE;
    } else {
        *kind = file_kind::OTHER;
    }
    return true;
}

bool get_file_length(host_file file, int64_t* length) {
    struct stat status {};
    if (fstat(fd_of(file), &status) != 0) {
        return failed();
    }
    if (S_ISBLK(status.st_mode)) {
        off_t end = lseek(fd_of(file), 0, SEEK_END);
        if (end < 0) {
            return failed();
        }
        *length = end;
        return true;
    }
    *length = status.st_size;
    return true;
}

bool get_file_time(host_file file, int64_t* seconds, uint32_t* nanoseconds) {
    struct stat status {};
    if (fstat(fd_of(file), &status) != 0) {
        return failed();
    }
    *seconds = status.st_mtim.tv_sec;
    *nanoseconds = static_cast<uint32_t>(status.st_mtim.tv_nsec);
    return true;
}

bool same_file(host_file a, host_file b) {
    struct stat first {};
    struct stat second {};
    if (fstat(fd_of(a), &first) != 0 || fstat(fd_of(b), &second) != 0) {
        return failed();
    }
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool path_names_file(const char* path, host_file file) {
    struct stat named {};
    struct stat open {};
    if (stat(path, &named) != 0 || fstat(fd_of(file), &open) != 0) {
        return failed();
    }
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

namespace {

// One transfer loop for both kinds of each: at the file's position when `offset` is negative,
// at `offset` otherwise. A short count (a pipe, a device, a signal) is continued.
int64_t read_until_done(host_file file, void* buffer, size_t size, int64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < size) {
        ssize_t got = offset < 0 ? read(fd_of(file), bytes + total, size - total)
                                 : pread(fd_of(file), bytes + total, size - total,
                                         static_cast<off_t>(offset + static_cast<int64_t>(total)));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed();
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(total);
}

bool write_until_done(host_file file, const void* buffer, size_t size, int64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        ssize_t put = offset < 0 ? write(fd_of(file), bytes, size)
                                 : pwrite(fd_of(file), bytes, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return failed();
        }
        if (put == 0) {
            errno = EIO;
            return failed();
        }
        bytes += put;
        if (offset >= 0) {
            offset += put;
        }
        size -= static_cast<size_t>(put);
    }
    return true;
}

constexpr int64_t AT_POSITION = -1;

}  // namespace

int64_t read_fully(host_file file, void* buffer, size_t size) {
    return read_until_done(file, buffer, size, AT_POSITION);
}

bool write_fully(host_file file, const void* buffer, size_t size) {
    if (output_was_closed && fd_of(file) == STDOUT_FILENO) {
        errno = EBADF;
        return failed();
    }
    return write_until_done(file, buffer, size, AT_POSITION);
}

int64_t read_at(host_file file, void* buffer, size_t size, int64_t offset) {
    return read_until_done(file, buffer, size, offset);
}

bool write_at(host_file file, const void* buffer, size_t size, int64_t offset) {
    return write_until_done(file, buffer, size, offset);
}

int64_t copy_file_bytes(host_file from, int64_t offset, host_file to, size_t size,
                        copy_side* failed_side) {
    size_t total = 0;
    while (total < size) {
        auto at = static_cast<loff_t>(offset + static_cast<int64_t>(total));
        ssize_t got = copy_file_range(fd_of(from), &at, fd_of(to), nullptr, size - total, 0);
        if (got == 0) {
            return static_cast<int64_t>(total);  // `from` ends here
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Not between these files (another file system, an older kernel), or a failure
            // that the copy through the program tells to one side or the other.
            break;
        }
        total += static_cast<size_t>(got);
    }
    if (total == size) {
        return static_cast<int64_t>(total);
    }
    int64_t rest = copy_through_buffer(from, offset + static_cast<int64_t>(total), to, size - total,
                                       failed_side);
    return rest < 0 ? -1 : static_cast<int64_t>(total) + rest;
}

bool truncate_file(host_file file, int64_t length) {
    int result;
    do {
        result = ftruncate(fd_of(file), static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 || failed();
}

bool remove_opened_file(const char* path, host_file file) {
    char* real = realpath(path, nullptr);
    if (real == nullptr) {
        return failed();
    }
    bool removed = path_names_file(real, file) && (unlink(real) == 0 || failed());
    std::free(real);
    return removed;
}

bool remove_file(const char* path) {
    return unlink(path) == 0 || failed();
}

bool rename_file(const char* from, const char* to, bool replace) {
    if (replace) {
        return rename(from, to) == 0 || failed();
    }
    // The kernel refuses an existing name in the same step as the rename, so nothing can be
    // overwritten between a check and the rename.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return failed();
    }
    // A kernel or file system without that flag: a hard link fails on an existing name too.
    if (link(from, to) != 0) {
        return failed();
    }
    unlink(from);
    return true;
}

bool absolute_path(const char* path, char* buffer, size_t size) {
    size_t length = std::strlen(path);
    if (path[0] == '/') {
        if (length >= size) {
            errno = ENAMETOOLONG;
            return failed();
        }
        std::memcpy(buffer, path, length + 1);
        return true;
    }
    if (getcwd(buffer, size) == nullptr) {
        return failed();
    }
    size_t folder = std::strlen(buffer);
    bool slash = folder > 0 && buffer[folder - 1] == '/';
    if (folder + !slash + length >= size) {
        errno = ENAMETOOLONG;
        return failed();
    }
    if (!slash) {
        buffer[folder++] = '/';
    }
    std::memcpy(buffer + folder, path, length + 1);
    return true;
}

namespace {

// What a stat call found, or MISSING where it found nothing.
bool kind_of_status(int stat_result, const struct stat& status, name_kind* kind) {
    if (stat_result != 0) {
        if (errno == ENOENT) {
            *kind = name_kind::MISSING;
            return true;
        }
        return failed();
    }
    if (S_ISREG(status.st_mode)) {
        *kind = name_kind::REGULAR;
    } else if (S_ISDIR(status.st_mode)) {
        *kind = name_kind::DIRECTORY;
    } else if (S_ISLNK(status.st_mode)) {
        *kind = name_kind::SYMBOLIC_LINK;
    } else {
        *kind = name_kind::OTHER;
    }
    return true;
}

}  // namespace

bool get_name_kind(const char* path, bool follow_link, name_kind* kind) {
    struct stat status {};
    return kind_of_status(follow_link ? stat(path, &status) : lstat(path, &status), status, kind);
}

bool host_name_is_special(const char*) {
    return false;
}

uint32_t process_number() {
    return static_cast<uint32_t>(getpid());
}

bool lock_file(host_file file, lock_kind kind) {
    int operation = kind == lock_kind::SHARED ? LOCK_SH : LOCK_EX;
    for (;;) {
        if (flock(fd_of(file), operation) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // The file system keeps no locks: a run goes on as it would have without them.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
            return true;
        }
        return failed();
    }
}

host_file standard_input() {
    return STDIN_FILENO;
}

host_file standard_output() {
    return STDOUT_FILENO;
}

bool standard_output_was_closed() {
    return output_was_closed;
}

// The single key of the formatter's prompt.
namespace {

// The settings to put back; read by the signal handler, so kept at file scope.
struct termios saved_settings;
volatile sig_atomic_t settings_changed = 0;

constexpr int RESTORING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void restore_settings() {
    if (settings_changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
        settings_changed = 0;
    }
}

// Ctrl-C keeps its usual meaning at the prompt: the run dies of the signal, as the calling shell
// or makefile expects, but only after the terminal is as it was.
void restore_and_die(int signal_number) {
    restore_settings();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Puts the terminal into single-key mode for its lifetime; restores it on every way out.
class single_key_mode {
  public:
    single_key_mode() {
        if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) {
            return;
        }
        for (int signal_number : RESTORING_SIGNALS) {
            std::signal(signal_number, restore_and_die);
        }
        struct termios raw = saved_settings;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        settings_changed = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
            settings_changed = 0;
        }
    }
    ~single_key_mode() {
        restore_settings();
        for (int signal_number : RESTORING_SIGNALS) {
            std::signal(signal_number, SIG_DFL);
        }
    }
    single_key_mode(const single_key_mode&) = delete;
    single_key_mode& operator=(const single_key_mode&) = delete;
};

int read_one_byte() {
    unsigned char key = 0;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &key, 1);
        if (got == 1) {
            return key;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}

}  // namespace

int prompt_for_key(const char* prompt_line) {
    if (!isatty(STDIN_FILENO)) {
        show_prompt(prompt_line);
        return read_one_byte();
    }
    // Single-key mode starts before the prompt shows, so a key pressed at once is not echoed.
    single_key_mode mode;
    show_prompt(prompt_line);
    return read_one_byte();
}

int next_option(int argc, char** argv, const char* short_options, const long_option* long_options,
                const char** argument, int* position) {
    // getopt keeps its place in optind, process-wide: each parse brings its own (0 starts a new
    // one) and takes it back.
    optind = *position;
    constexpr int MAX_LONG_OPTIONS = 16;
    struct option options[MAX_LONG_OPTIONS + 1] = {};
    for (int i = 0; i < MAX_LONG_OPTIONS && long_options && long_options[i].name; ++i) {
        options[i].name = long_options[i].name;
        options[i].has_arg = long_options[i].takes_argument ? required_argument : no_argument;
        options[i].val = long_options[i].value;
    }
    // getopt names the program by argv[0]; its diagnostics say "dskls: ...", as every other
    // line of the program does, however it was started.
    char* typed_name = argv[0];
    char* base_name = std::strrchr(typed_name, '/');
    argv[0] = base_name ? base_name + 1 : typed_name;
    int found = getopt_long(argc, argv, short_options, options, nullptr);
    argv[0] = typed_name;
    *argument = optarg;
    *position = optind;
    return found;
}

namespace {

int folder_fd(host_folder folder) {
    return static_cast<int>(folder);
}

}  // namespace

host_folder open_folder(const char* path) {
    int fd;
    do {
        fd = open(path, COMMON_FLAGS | O_RDONLY | O_DIRECTORY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failed();
        return NO_FOLDER;
    }
    return fd;
}

bool close_folder(host_folder folder) {
    return close(folder_fd(folder)) == 0 || errno == EINTR || failed();
}

bool get_name_kind_in(host_folder folder, const char* name, name_kind* kind) {
    struct stat status {};
    return kind_of_status(fstatat(folder_fd(folder), name, &status, AT_SYMLINK_NOFOLLOW), status,
                          kind);
}

bool name_in_folder_is_file(host_folder folder, const char* name, host_file file) {
    struct stat named {};
    struct stat open {};
    if (fstatat(folder_fd(folder), name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstat(fd_of(file), &open) != 0) {
        return failed();
    }
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

host_file create_new_file_in(host_folder folder, const char* name) {
    int fd;
    do {
        fd = openat(folder_fd(folder), name,
                    COMMON_FLAGS | O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failed();
        return NO_FILE;
    }
    return fd;
}

bool remove_file_in(host_folder folder, const char* name) {
    return unlinkat(folder_fd(folder), name, 0) == 0 || failed();
}

bool rename_file_in(host_folder folder, const char* from, const char* to, bool replace) {
    int fd = folder_fd(folder);
    if (replace) {
        return renameat(fd, from, fd, to) == 0 || failed();
    }
    // As rename_file: the kernel refuses an existing name in the rename itself, or, without
    // that flag, a hard link does.
    if (renameat2(fd, from, fd, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return failed();
    }
    if (linkat(fd, from, fd, to, 0) != 0) {
        return failed();
    }
    unlinkat(fd, from, 0);
    return true;
}

}  // namespace odi
