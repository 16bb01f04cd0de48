#include "fuse_bridge.h"

#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace odi {

namespace {

// rename(2)'s flags, as FUSE passes them on.
constexpr unsigned RENAME_NO_REPLACE = 1;
constexpr unsigned RENAME_EXCHANGE_BOTH = 2;

mount_state& state() {
    return *static_cast<mount_state*>(fuse_get_context()->private_data);
}

open_node* node_of(const fuse_file_info* info) {
    return info ? reinterpret_cast<open_node*>(static_cast<uintptr_t>(info->fh)) : nullptr;
}

void* on_init(fuse_conn_info* connection, fuse_config* config) {
    // The image changes under the mount (dskput, make -j): nothing is kept by the kernel, every
    // look-up reaches the image.
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->attr_timeout = 0;
    config->kernel_cache = 0;
    config->auto_cache = 0;
    // A removed file that is still open keeps its bytes here, not under a hidden name (which no
    // directory entry could hold); its handles then come without a path.
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    // O_TRUNC reaches open, so a file is emptied only when its new bytes are put.
    if (connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) {
        connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    }
    connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    return fuse_get_context()->private_data;
}

void fill_stat(const node_info& info, struct stat* status) {
    std::memset(status, 0, sizeof *status);
    const fuse_context* context = fuse_get_context();
    // The format keeps no owner and no execute bits; the write bits are the read-only bit.
    mode_t write_bits = info.writable ? 0200 : 0;
    status->st_mode = info.folder ? S_IFDIR | 0555 | write_bits : S_IFREG | 0444 | write_bits;
    status->st_nlink = info.folder ? 2 : 1;
    status->st_uid = context->uid;
    status->st_gid = context->gid;
    status->st_size = static_cast<off_t>(info.size);
    status->st_blksize = BLOCK_SIZE;
    status->st_blocks = static_cast<blkcnt_t>(info.blocks * (BLOCK_SIZE / 512));
    timespec time{static_cast<time_t>(info.seconds), static_cast<long>(info.nanoseconds)};
    status->st_atim = time;
    status->st_mtim = time;
    status->st_ctim = time;
}

int on_getattr(const char* path, struct stat* status, fuse_file_info* file) {
    node_info info;
    open_node* node = node_of(file);
    int error = node ? state().handle_info(node, &info) : state().get_info(path, &info);
    if (error == 0) {
        fill_stat(info, status);
    }
    return error;
}

class fill_sink final : public name_sink {
  public:
    fill_sink(void* buffer, fuse_fill_dir_t fill) : buffer_(buffer), fill_(fill) {}
    bool add(const char* name, bool) override {
        return fill_(buffer_, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) == 0;
    }

  private:
    void* buffer_;
    fuse_fill_dir_t fill_;
};

// A folder's handle is its area: 1 for the top, 2 to 16 for areas 1 to 15, as readdir gets no
// path (nullpath_ok).
int on_opendir(const char* path, fuse_file_info* file) {
    node_info info;
    int error = state().get_info(path, &info);
    if (error) {
        return error;
    }
    if (!info.folder) {
        return -ENOTDIR;
    }
    tree_path parsed = parse_tree_path(path);
    file->fh = parsed.what == tree_path::kind::ROOT ? 1 : static_cast<uint64_t>(parsed.folder + 1);
    return 0;
}

int on_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* file,
               fuse_readdir_flags) {
    char path[4] = "/";
    uint64_t area = file->fh - 1;
    if (area > MAX_USER) {
        return -EBADF;
    }
    if (area >= 10) {
        path[1] = '1';
        path[2] = static_cast<char>('0' + area - 10);
    } else if (area > 0) {
        path[1] = static_cast<char>('0' + area);
    }
    fill_sink sink(buffer, fill);
    if (!sink.add(".", true) || !sink.add("..", true)) {
        return 0;
    }
    return state().list_folder(path, sink);
}

int on_mkdir(const char* path, mode_t) {
    return state().make_folder(path);
}

int on_rmdir(const char* path) {
    return state().remove_folder(path);
}

int on_unlink(const char* path) {
    return state().remove(path);
}

int on_rename(const char* from, const char* to, unsigned flags) {
    if (flags & RENAME_EXCHANGE_BOTH) {
        return -EINVAL;
    }
    return state().rename(from, to, (flags & RENAME_NO_REPLACE) == 0);
}

// No links of either kind, and nothing but plain files.
int on_link(const char*, const char*) {
    return -EPERM;
}

int on_symlink(const char*, const char*) {
    return -EPERM;
}

int on_mknod(const char* path, mode_t mode, dev_t) {
    if (!S_ISREG(mode)) {
        return -EPERM;
    }
    open_request request;
    request.create = true;
    request.exclusive = true;
    request.write = true;
    request.read_only = (mode & 0222) == 0;
    open_node* node = nullptr;
    int error = state().open(path, request, &node);
    if (error) {
        return error;
    }
    error = state().flush(node);
    state().release(node);
    return error;
}

int on_chmod(const char* path, mode_t mode, fuse_file_info* file) {
    // Only the write bits have a place in the format: the read-only attribute.
    if (mode & (S_ISUID | S_ISGID | S_ISVTX | 0111)) {
        return -EPERM;
    }
    return state().set_writable(path, node_of(file), (mode & 0222) != 0);
}

int on_chown(const char*, uid_t owner, gid_t group, fuse_file_info*) {
    const fuse_context* context = fuse_get_context();
    bool same = (owner == static_cast<uid_t>(-1) || owner == context->uid) &&
                (group == static_cast<gid_t>(-1) || group == context->gid);
    return same ? 0 : -EPERM;
}

int on_truncate(const char* path, off_t length, fuse_file_info* file) {
    return state().truncate(path, node_of(file), length);
}

int on_utimens(const char* path, const timespec times[2], fuse_file_info* file) {
    // The format keeps no times: "now" is what every file shows after a change, any other
    // time cannot be kept.
    for (int i = 0; i < 2; ++i) {
        if (times[i].tv_nsec != UTIME_NOW && times[i].tv_nsec != UTIME_OMIT) {
            return -EPERM;
        }
    }
    node_info info;
    open_node* node = node_of(file);
    return node ? state().handle_info(node, &info) : state().get_info(path, &info);
}

open_request request_of(const fuse_file_info* file) {
    open_request request;
    request.write = (file->flags & O_ACCMODE) != O_RDONLY;
    request.truncate = (file->flags & O_TRUNC) != 0;
    request.exclusive = (file->flags & O_EXCL) != 0;
    return request;
}

int keep_handle(int error, const open_node* node, fuse_file_info* file) {
    if (error == 0) {
        file->fh = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
        file->keep_cache = 0;
        // A close of a handle that only reads has nothing to put.
        file->noflush = (file->flags & O_ACCMODE) == O_RDONLY;
    }
    return error;
}

int on_open(const char* path, fuse_file_info* file) {
    open_node* node = nullptr;
    int error = state().open(path, request_of(file), &node);
    return keep_handle(error, node, file);
}

int on_create(const char* path, mode_t mode, fuse_file_info* file) {
    open_request request = request_of(file);
    request.create = true;
    request.write = true;
    request.read_only = (mode & 0222) == 0;
    open_node* node = nullptr;
    int error = state().open(path, request, &node);
    return keep_handle(error, node, file);
}

int on_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    return state().read(node_of(file), buffer, size, offset);
}

int on_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    return state().write(node_of(file), buffer, size, offset, (file->flags & O_APPEND) != 0);
}

int on_flush(const char*, fuse_file_info* file) {
    return state().flush(node_of(file));
}

int on_fsync(const char*, int, fuse_file_info* file) {
    return state().flush(node_of(file));
}

int on_release(const char*, fuse_file_info* file) {
    state().release(node_of(file));
    return 0;
}

int on_statfs(const char*, struct statvfs* status) {
    space_info space;
    int error = state().space(&space);
    if (error) {
        return error;
    }
    std::memset(status, 0, sizeof *status);
    status->f_bsize = BLOCK_SIZE;
    status->f_frsize = BLOCK_SIZE;
    status->f_blocks = space.blocks;
    status->f_bfree = space.free_blocks;
    status->f_bavail = space.free_blocks;
    status->f_files = space.entries;
    status->f_ffree = space.free_entries;
    status->f_favail = space.free_entries;
    status->f_namemax = NAME_SIZE + 1 + EXT_SIZE;
    return 0;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.init = on_init;
    ops.getattr = on_getattr;
    ops.opendir = on_opendir;
    ops.readdir = on_readdir;
    ops.mkdir = on_mkdir;
    ops.rmdir = on_rmdir;
    ops.unlink = on_unlink;
    ops.rename = on_rename;
    ops.link = on_link;
    ops.symlink = on_symlink;
    ops.mknod = on_mknod;
    ops.chmod = on_chmod;
    ops.chown = on_chown;
    ops.truncate = on_truncate;
    ops.utimens = on_utimens;
    ops.open = on_open;
    ops.create = on_create;
    ops.read = on_read;
    ops.write = on_write;
    ops.flush = on_flush;
    ops.fsync = on_fsync;
    ops.release = on_release;
    ops.statfs = on_statfs;
    return ops;
}

// An option's value as libfuse's parser takes it: commas and backslashes escaped.
std::string escaped(const char* text) {
    std::string out;
    for (; *text; ++text) {
        if (*text == ',' || *text == '\\') {
            out += '\\';
        }
        out += *text;
    }
    return out;
}

}  // namespace

int serve(mount_state& state, const serve_options& options) {
    std::string mount_options = "default_permissions,subtype=odi,fsname=";
    mount_options += escaped(options.image_name);
    if (state.read_only()) {
        mount_options += ",ro";
    }
    const char* arguments[] = {"dskmount", "-o", mount_options.c_str()};
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    for (const char* argument : arguments) {
        if (fuse_opt_add_arg(&args, argument) != 0) {
            fuse_opt_free_args(&args);
            return 1;
        }
    }
    fuse_operations ops = operations();
    // One request at a time: fuse_loop, not fuse_loop_mt, so the state needs no locks of its own.
    fuse* session = fuse_new(&args, &ops, sizeof ops, &state);
    fuse_opt_free_args(&args);
    if (session == nullptr) {
        return 1;
    }
    int status = 1;
    if (fuse_mount(session, options.mount_point) == 0) {
        fuse_session* channel = fuse_get_session(session);
        if (fuse_daemonize(options.foreground ? 1 : 0) == 0 &&
            fuse_set_signal_handlers(channel) == 0) {
            // Ended by an unmount (0) or by a signal asking for the end (its number): both are
            // the mount's normal end.
            int served = fuse_loop(session);
            status = served < 0 ? 1 : 0;
            fuse_remove_signal_handlers(channel);
        }
        fuse_unmount(session);
    }
    state.finish();
    fuse_destroy(session);
    return status;
}

}  // namespace odi
