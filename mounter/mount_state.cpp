/*
 * Serves file-system calls on a disk image by holding opened files whole in memory and putting
 * changed ones back whole. Path operations go through start_at, which opens and locks the image,
 * has load bring directory_ up to date and has find turn the path into a `found`, on which the
 * operation then acts. Reads and writes by handle touch just the node's bytes; flush, release,
 * finish and rename carry them to the image through put_node. directory_, listing_ and scratch_
 * are shared by the operations and overwritten as they go, so load must come before find or area,
 * and a catalog index holds good just until the next load.
 */
#include "mount_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/attributes.h"
#include "core/file_store.h"
#include "platform/platform.h"

namespace odi {

namespace {

// The top bit of a name byte carries an attribute and the lower seven the character: 0xC1 & ~0x80
// is 0x41, the letter A.
constexpr uint8_t ATTRIBUTE_BIT = 0x80;

int error_of(const job_result& result) {
    switch (result.error) {
        case job_error::NONE:
            return 0;
        case job_error::DISK_FULL:
            return -ENOSPC;
        case job_error::BAD_NAME:
            return -EINVAL;
        case job_error::READ_ONLY:
            return -EACCES;
        case job_error::NAME_TAKEN:
            return -EEXIST;
        case job_error::NO_SUCH_FILE:
            return -ENOENT;
        default:
            // The image could not be read or written, is no image, or holds a file that cannot
            // be read back: for this call only, the mount goes on.
            return -EIO;
    }
}

}  // namespace

// The image opened and locked for one operation, closed on every path out of it.
class image_handle {
  public:
    image_handle() = default;
    // Copying is barred because two handles on one host file would both close it.
    image_handle(const image_handle&) = delete;
    image_handle& operator=(const image_handle&) = delete;
    ~image_handle() { close(); }

    // Any failure to open or lock comes back as -EIO, without telling the two apart. The lock is
    // shared for reading and exclusive for writing, and lasts until close.
    int open(const char* path, bool for_writing) {
        file_ = open_locked(path, for_writing ? open_mode::READ_WRITE : open_mode::READ,
                            for_writing ? lock_kind::EXCLUSIVE : lock_kind::SHARED, nullptr);
        return file_ == NO_FILE ? -EIO : 0;
    }
    // False when the host reports a write it kept for later as failed.
    bool close() {
        bool closed = file_ == NO_FILE || close_file(file_);
        // Cleared even when the close failed, so that the destructor after an explicit close finds
        // nothing left to do and a second close returns true.
        file_ = NO_FILE;
        return closed;
    }
    host_file file() const { return file_; }

  private:
    host_file file_ = NO_FILE;
};

namespace {

// The result of a job that wrote, and of the close after it.
int written(int job_error, image_handle& image) {
    // The job has already run when this body starts, being evaluated as the argument. The image is
    // closed whether or not the job failed, but the job's own error wins: a job's -ENOSPC is
    // returned even if the close fails too, and a good job with a failed close gives -EIO.
    bool closed = image.close();
    return job_error != 0 ? job_error : closed ? 0 : -EIO;
}

// The path of an open file's name, for the operations that FUSE gives only its handle.
constexpr size_t NODE_PATH_SIZE = 8 + HOST_NAME_SIZE;
// Builds the path that find would be given for this name: a file A.TXT of area 0 becomes "/A.TXT",
// and one of area 5 becomes "/5/A.TXT". The eight extra characters of the buffer leave room for
// the slashes and the area number.
void path_of(const open_node& node, char path[NODE_PATH_SIZE]) {
    if (node.name.user == 0) {
        std::snprintf(path, NODE_PATH_SIZE, "/%s", node.host_name);
    } else {
        std::snprintf(path, NODE_PATH_SIZE, "/%u/%s", static_cast<unsigned>(node.name.user),
                      node.host_name);
    }
}

}  // namespace

// What find learned about a path, valid for the operation that asked. `what` tells which of the
// other fields count; a FILE has an index, a writer, or both. NEW says just that nothing bears the
// name, not that it may be created: the caller still has to look at path.name_too_long.
struct mount_state::found {
    enum class kind : uint8_t { ROOT, FOLDER, FILE, NEW } what = kind::NEW;
    uint8_t user = 0;
    int file = -1;                // FILE: its index in the catalog, or -1 when only open here
    open_node* writer = nullptr;  // FILE: the file open for writing under this name
    entry_name name;              // FILE: its entry name
    tree_path path;
};

// The path is copied with its closing zero (the + 1), so image_path_.data() serves as a C string
// after the caller's own is gone.
mount_state::mount_state(const char* image_path, bool read_only)
    : image_path_(image_path, image_path + std::strlen(image_path) + 1),
      read_only_(read_only),
      directory_(new image_directory),
      scratch_(new directory_catalog),
      listing_(new area_listing),
      file_buffer_(new uint8_t[MAX_FILE_SIZE]) {}

// Every operation reads the directory afresh; when its bytes and the image's length are what the
// last operation read, the decoding of them is the same too, and is kept.
int mount_state::load(host_file file, bool for_writing) {
    file_store store(file);
    int64_t length = 0;
    // The kept decoding must be at least as strict as the one asked for: one made for writing
    // serves a reader, but one made for reading does not serve a writer. Length is compared before
    // the directory bytes, and a short read counts as a difference.
    if (decoded_ && (checked_for_writing_ || !for_writing) && store.get_length(&length) &&
        length == directory_->length &&
        store.read_at(fresh_directory_, DIR_SIZE, block_offset(0)) == DIR_SIZE &&
        std::memcmp(fresh_directory_, directory_->directory, DIR_SIZE) == 0) {
        return 0;
    }
    // Counted before the read, so that a listing made from the old catalog is dropped even if this
    // decoding fails. It also takes the count past 0, the value listing_generation_ starts with,
    // so the empty first listing is not taken for a real one.
    ++generation_;
    job_result result = read_image_directory(
        store, for_writing ? image_use::WRITE : image_use::READ, directory_.get());
    decoded_ = result.ok();
    checked_for_writing_ = decoded_ && for_writing;
    return decoded_ ? 0 : -EIO;
}

// Returns the one shared listing, remade when the directory was decoded again or another area is
// asked for. The reference therefore shows other names after the next call for a different user;
// keep catalog indexes, not listing positions, across such calls.
const area_listing& mount_state::area(uint8_t user) {
    if (listing_generation_ != generation_ || listing_user_ != user) {
        list_area(directory_->catalog, user, scratch_.get(), listing_.get());
        listing_generation_ = generation_;
        listing_user_ = user;
    }
    return *listing_;
}

// A folder is not stored as such: it shows if it was made during this mount, if the catalog has a
// file of that area whose first extent is 0, or if a file open for writing there still has its
// name. A folder made and left empty is thus gone at the next mount.
bool mount_state::folder_shown(uint8_t user) {
    if (made_folders_[user]) {
        return true;
    }
    const directory_catalog& catalog = directory_->catalog;
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        if (catalog.files[f].user == user && catalog.files[f].first_extent == 0) {
            return true;
        }
    }
    for (const auto& node : nodes_) {
        if (node->writable && !node->removed && node->name.user == user) {
            return true;
        }
    }
    return false;
}

// Finds the node that later opens of the name share. Nodes opened just for reading are passed
// over, as each is a private snapshot, and so are removed ones, so that a new file can take a
// removed name while old handles remain.
open_node* mount_state::writer_of(const entry_name& name) {
    for (const auto& node : nodes_) {
        if (node->writable && !node->removed && same_entry_name(node->name, name)) {
            return node.get();
        }
    }
    return nullptr;
}

// Resolves a path against the directory last loaded and the files open for writing; it does not
// read the image. A missing name is no error here but kind NEW, with 0 returned, so that creating
// callers can go on. Only an invalid path or a name inside a folder that is not shown gives
// -ENOENT.
int mount_state::find(const char* path, found* result) {
    result->path = parse_tree_path(path);
    const tree_path& parsed = result->path;
    switch (parsed.what) {
        case tree_path::kind::INVALID:
            return -ENOENT;
        case tree_path::kind::ROOT:
            result->what = found::kind::ROOT;
            return 0;
        case tree_path::kind::IN_FOLDER:
            if (!folder_shown(parsed.user)) {
                return -ENOENT;
            }
            break;
        case tree_path::kind::TOP:
            // A shown folder wins over a file of area 0 with the same name, as in list_folder. A
            // number whose folder is not shown falls through and is looked up as a plain file
            // name.
            if (parsed.folder > 0 && folder_shown(static_cast<uint8_t>(parsed.folder))) {
                result->what = found::kind::FOLDER;
                result->user = static_cast<uint8_t>(parsed.folder);
                return 0;
            }
            break;
    }
    result->user = parsed.user;
    if (parsed.name_too_long) {
        result->what = found::kind::NEW;
        return 0;
    }
    const directory_catalog& catalog = directory_->catalog;
    int position = find_in_area(area(parsed.user), parsed.name);
    if (position >= 0) {
        result->what = found::kind::FILE;
        // The position counts within the area's listing and must be mapped to the catalog:
        // position 2 may stand for files[17], and 17 is what the jobs take.
        result->file = static_cast<int>(listing_->file[position]);
        result->name = entry_name_of(catalog.files[result->file]);
        result->writer = writer_of(result->name);
        return 0;
    }
    // A file open for writing that the image does not hold yet.
    for (const auto& node : nodes_) {
        if (node->writable && !node->removed && node->name.user == parsed.user &&
            same_host_name(node->host_name, parsed.name)) {
            result->what = found::kind::FILE;
            result->writer = node.get();
            result->name = node->name;
            return 0;
        }
    }
    result->what = found::kind::NEW;
    return 0;
}

// Opens and locks the image and reads its directory: the start of every operation.
int mount_state::start(image_handle& image, bool for_writing) {
    int error = image.open(image_path_.data(), for_writing);
    return error ? error : load(image.file(), for_writing);
}

int mount_state::start_at(image_handle& image, bool for_writing, const char* path, found* result) {
    int error = start(image, for_writing);
    return error ? error : find(path, result);
}

int mount_state::read_into(host_file file, uint32_t file_index, std::vector<uint8_t>* bytes) {
    file_store store(file);
    uint32_t size = 0;
    job_result result = read_file(store, *directory_, file_index, file_buffer_.get(), &size);
    if (!result.ok()) {
        return error_of(result);
    }
    bytes->assign(file_buffer_.get(), file_buffer_.get() + size);
    return 0;
}

// Puts the node's bytes under its name, on the image open and locked for writing, replacing
// every copy of the name as dskput would, with the bits the file keeps in the same directory
// write: the system bit stays, the read-only bit is the node's, and the archive bit goes, as the
// file has changed since any backup of it.
int mount_state::put_node(host_file file, open_node& node) {
    entry_name name = node.name;
    // The attributes are passed to put_file on their own, so bits left in the name bytes from the
    // old directory entry are taken out first.
    for (uint8_t& byte : name.name) {
        byte = static_cast<uint8_t>(byte & ~ATTRIBUTE_BIT);
    }
    for (uint8_t& byte : name.ext) {
        byte = static_cast<uint8_t>(byte & ~ATTRIBUTE_BIT);
    }
    file_store store(file);
    memory_source source(node.bytes.data(), node.bytes.size());
    job_result result =
        put_file(store, name, source, file_attributes{node.read_only, node.system, false});
    if (!result.ok()) {
        // Leaves dirty set, so a later flush or finish tries again, while release sees put_failed
        // and does not.
        node.put_failed = true;
        return error_of(result);
    }
    node.dirty = false;
    node.put_failed = false;
    return 0;
}

// Opens and locks the image itself, so it is for callers that hold no lock: flush, release and
// finish. rename and truncate already have the image open for writing and call put_node directly.
int mount_state::put(open_node& node) {
    if (read_only_) {
        return -EROFS;
    }
    image_handle image;
    int error = image.open(image_path_.data(), true);
    if (error) {
        node.put_failed = true;
        return error;
    }
    return written(put_node(image.file(), node), image);
}

int mount_state::get_info(const char* path, node_info* info) {
    image_handle image;
    found target;
    int error = start_at(image, false, path, &target);
    if (error) {
        return error;
    }
    *info = node_info{};
    if (!get_file_time(image.file(), &info->seconds, &info->nanoseconds)) {
        return -EIO;
    }
    switch (target.what) {
        case found::kind::ROOT:
        case found::kind::FOLDER:
            info->folder = true;
            info->writable = !read_only_;
            return 0;
        case found::kind::NEW:
            return target.path.name_too_long ? -ENAMETOOLONG : -ENOENT;
        case found::kind::FILE:
            break;
    }
    // The bytes in memory come before the catalog, since they may be newer than the image or not
    // on it at all.
    if (target.writer != nullptr) {
        info->size = target.writer->bytes.size();
        // Rounds up to whole blocks: with 2,048-byte blocks, 5,000 bytes give 7,047 / 2,048 = 3,
        // and an empty file gives 0.
        info->blocks = (info->size + BLOCK_SIZE - 1) / BLOCK_SIZE;
        info->writable = !read_only_ && !target.writer->read_only;
        return 0;
    }
    const file_chain& file = directory_->catalog.files[target.file];
    info->size = file.size;
    info->blocks = file.block_count;
    info->writable = !read_only_ && !is_read_only(file);
    return 0;
}

// Needs no path and no directory, so it also answers for a file whose name was removed while open.
// The image is opened just for its time.
int mount_state::handle_info(open_node* handle, node_info* info) {
    image_handle image;
    int error = image.open(image_path_.data(), false);
    if (error) {
        return error;
    }
    *info = node_info{};
    if (!get_file_time(image.file(), &info->seconds, &info->nanoseconds)) {
        return -EIO;
    }
    info->size = handle->bytes.size();
    info->blocks = (info->size + BLOCK_SIZE - 1) / BLOCK_SIZE;
    info->writable = !read_only_ && !handle->read_only;
    return 0;
}

int mount_state::list_folder(const char* path, name_sink& sink) {
    image_handle image;
    found target;
    int error = start_at(image, false, path, &target);
    if (error) {
        return error;
    }
    if (target.what == found::kind::FILE) {
        return -ENOTDIR;
    }
    if (target.what == found::kind::NEW) {
        return -ENOENT;
    }
    // The directory is in memory by now, so the lock is let go before the names are handed to the
    // sink.
    image.close();
    bool shown_folder[MAX_USER + 1] = {};
    if (target.what == found::kind::ROOT) {
        for (uint8_t user = 1; user <= MAX_USER; ++user) {
            shown_folder[user] = folder_shown(user);
            char name[4];
            // Spells the number without a leading zero: 7 gives '7' and an end, 12 gives '1' and
            // '0' + 2. This holds for areas up to 19.
            name[0] = static_cast<char>(user < 10 ? '0' + user : '1');
            name[1] = static_cast<char>(user < 10 ? '\0' : '0' + user - 10);
            name[2] = '\0';
            if (shown_folder[user] && !sink.add(name, true)) {
                return 0;
            }
        }
    }
    const area_listing& listing = area(target.user);
    for (uint32_t i = 0; i < listing.count; ++i) {
        // A file of area 0 named as a folder that is shown is hidden by it.
        int folder = target.user == 0 ? folder_user(listing.names[i]) : -1;
        if (folder > 0 && shown_folder[folder]) {
            continue;
        }
        if (!sink.add(listing.names[i], false)) {
            return 0;
        }
    }
    for (const auto& node : nodes_) {
        if (!node->writable || node->removed || node->name.user != target.user) {
            continue;
        }
        // Files open for writing that the image already holds were listed above; just those not
        // put yet are added here, so that no name comes twice.
        bool on_image = false;
        for (uint32_t i = 0; i < listing.count && !on_image; ++i) {
            on_image = same_entry_name(node->name,
                                       entry_name_of(directory_->catalog.files[listing.file[i]]));
        }
        if (!on_image && !sink.add(node->host_name, false)) {
            return 0;
        }
    }
    return 0;
}

int mount_state::make_folder(const char* path) {
    if (read_only_) {
        return -EROFS;
    }
    image_handle image;
    found target;
    int error = start_at(image, false, path, &target);
    if (error) {
        return error;
    }
    if (target.what != found::kind::NEW) {
        return -EEXIST;
    }
    // Only the numbers of the user areas are folders, and only at the top.
    if (target.path.what != tree_path::kind::TOP || target.path.folder <= 0) {
        return -EPERM;
    }
    // Nothing is written to the image: the flag alone makes the folder show, which is why the
    // shared lock is enough.
    made_folders_[target.path.folder] = true;
    return 0;
}

int mount_state::remove_folder(const char* path) {
    if (read_only_) {
        return -EROFS;
    }
    image_handle image;
    found target;
    int error = start_at(image, false, path, &target);
    if (error) {
        return error;
    }
    switch (target.what) {
        case found::kind::ROOT:
            return -EBUSY;
        case found::kind::FILE:
            return -ENOTDIR;
        case found::kind::NEW:
            return -ENOENT;
        case found::kind::FOLDER:
            break;
    }
    bool was_made = made_folders_[target.user];
    // The flag is cleared first so that folder_shown answers for files alone. If files remain the
    // flag is put back; otherwise a folder made by hand would disappear as soon as its last file
    // went.
    made_folders_[target.user] = false;
    if (folder_shown(target.user)) {
        made_folders_[target.user] = was_made;
        return -ENOTEMPTY;
    }
    return 0;
}

int mount_state::open(const char* path, const open_request& request, open_node** handle) {
    // Truncating and creating count as writing even without write access, because the node they
    // leave must be put back later.
    bool writes = request.write || request.truncate || request.create;
    if (writes && read_only_) {
        return -EROFS;
    }
    image_handle image;
    found target;
    int error = start_at(image, false, path, &target);
    if (error) {
        return error;
    }
    if (target.what == found::kind::ROOT || target.what == found::kind::FOLDER) {
        return request.create && request.exclusive ? -EEXIST : -EISDIR;
    }
    if (target.what == found::kind::FILE) {
        if (request.create && request.exclusive) {
            return -EEXIST;
        }
        open_node* node = target.writer;
        if (node == nullptr) {
            const file_chain* file = &directory_->catalog.files[target.file];
            if (writes && is_read_only(*file)) {
                return -EACCES;
            }
            auto made = std::make_unique<open_node>();
            made->name = target.name;
            // listing_ still holds the area that find looked in. The name is taken from there, not
            // from the path, so the node keeps the spelling the mount shows.
            std::memcpy(made->host_name, listing_->names[find_in_area(*listing_, target.path.name)],
                        HOST_NAME_SIZE);
            // A node opened for reading stays out of writer_of's sight: the next open reads the
            // image again and gets a node of its own.
            made->writable = writes;
            made->read_only = is_read_only(*file);
            made->system = is_system(*file);
            if (!request.truncate) {
                error = read_into(image.file(), static_cast<uint32_t>(target.file), &made->bytes);
                if (error) {
                    return error;
                }
            }
            node = made.get();
            // Moving the pointer into the list leaves the node where it is, so `node` and the
            // handles given out stay good while nodes_ grows or other nodes are erased.
            nodes_.push_back(std::move(made));
        } else if (request.write && node->read_only) {
            return -EACCES;
        }
        if (request.truncate) {
            node->bytes.clear();
            node->dirty = true;
            node->put_failed = false;
        }
        ++node->handles;
        *handle = node;
        return 0;
    }
    // A new name.
    if (!request.create) {
        return -ENOENT;
    }
    if (target.path.name_too_long) {
        return -ENAMETOOLONG;
    }
    // The new file lives in memory alone until its first put; find and list_folder show it from
    // nodes_ meanwhile.
    auto made = std::make_unique<open_node>();
    error = new_entry_name(target.path.name, target.user, scratch_.get(), &made->name);
    if (error) {
        return error;
    }
    host_name_of(made->name, scratch_.get(), made->host_name);
    made->writable = true;
    made->dirty = true;  // even empty, the file is put at its close
    made->read_only = request.read_only;
    made->handles = 1;
    *handle = made.get();
    nodes_.push_back(std::move(made));
    return 0;
}

int mount_state::read(open_node* handle, void* buffer, size_t size, int64_t offset) {
    const std::vector<uint8_t>& bytes = handle->bytes;
    if (offset < 0) {
        return -EINVAL;
    }
    if (static_cast<uint64_t>(offset) >= bytes.size()) {
        return 0;
    }
    // At offset 90 of a 100-byte file 10 bytes are left, so a request for 64 copies 10. An offset
    // at or past the end has already returned 0, the end of the file.
    size_t left = bytes.size() - static_cast<size_t>(offset);
    size_t count = size < left ? size : left;
    std::memcpy(buffer, bytes.data() + offset, count);
    return static_cast<int>(count);
}

int mount_state::write(open_node* handle, const void* buffer, size_t size, int64_t offset,
                       bool append) {
    if (!handle->writable) {
        return -EBADF;
    }
    std::vector<uint8_t>& bytes = handle->bytes;
    if (append) {
        offset = static_cast<int64_t>(bytes.size());
    }
    if (offset < 0) {
        return -EINVAL;
    }
    // No image holds more than its data blocks.
    if (static_cast<uint64_t>(offset) + size > DATA_CAPACITY) {
        return -EFBIG;
    }
    size_t end = static_cast<size_t>(offset) + size;
    if (end > bytes.size()) {
        // A gap before the new bytes is filled with zeros: 10 bytes written at offset 100 of a
        // 40-byte file make it 110 long, with bytes 40 to 99 zero.
        bytes.resize(end, 0);
    }
    std::memcpy(bytes.data() + offset, buffer, size);
    handle->dirty = true;
    handle->put_failed = false;
    return static_cast<int>(size);
}

// May be called many times for one open file: once a put has worked, further calls return 0
// without opening the image until something changes. A failed put is tried again.
int mount_state::flush(open_node* handle) {
    if (!handle->writable || !handle->dirty || handle->removed) {
        return 0;
    }
    return put(*handle);
}

// Drops one handle; with the last one the node is put if need be and then destroyed, so the
// pointer must not be used afterwards. A put that fails here has no one to be told, which is why
// flush is the call that reports errors.
void mount_state::release(open_node* handle) {
    if (--handle->handles > 0) {
        return;
    }
    // The last close: bytes a flush has not put yet (none failed since they were written).
    if (handle->writable && handle->dirty && !handle->put_failed && !handle->removed) {
        (void)put(*handle);
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].get() == handle) {
            nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

int mount_state::truncate(const char* path, open_node* handle, int64_t length) {
    if (read_only_) {
        return -EROFS;
    }
    if (length < 0) {
        return -EINVAL;
    }
    if (static_cast<uint64_t>(length) > DATA_CAPACITY) {
        return -EFBIG;
    }
    // A writable handle is changed in memory alone and reaches the image with its next put.
    if (handle != nullptr && handle->writable) {
        handle->bytes.resize(static_cast<size_t>(length), 0);
        handle->dirty = true;
        handle->put_failed = false;
        return 0;
    }
    char own_path[NODE_PATH_SIZE];
    if (path == nullptr) {
        if (handle == nullptr) {
            return -EBADF;
        }
        path_of(*handle, own_path);
        path = own_path;
    }
    image_handle image;
    found target;
    int error = start_at(image, true, path, &target);
    if (error) {
        return error;
    }
    if (target.what == found::kind::NEW) {
        return -ENOENT;
    }
    if (target.what != found::kind::FILE) {
        return -EISDIR;
    }
    // The path names a file someone has open for writing. Its bytes are changed in memory, not on
    // the image, where that writer's next put would replace them.
    if (target.writer != nullptr) {
        target.writer->bytes.resize(static_cast<size_t>(length), 0);
        target.writer->dirty = true;
        target.writer->put_failed = false;
        return 0;
    }
    if (is_read_only(directory_->catalog.files[target.file])) {
        return -EACCES;
    }
    // Read, cut or lengthened, and put back, all under the one lock.
    open_node node;
    // A passing node that does not enter nodes_. Its read_only stays false, which matches the
    // file, as read-only ones were turned away above.
    node.name = target.name;
    node.system = is_system(directory_->catalog.files[target.file]);
    error = read_into(image.file(), static_cast<uint32_t>(target.file), &node.bytes);
    if (error) {
        return error;
    }
    node.bytes.resize(static_cast<size_t>(length), 0);
    return written(put_node(image.file(), node), image);
}

int mount_state::set_writable(const char* path, open_node* handle, bool writable) {
    if (read_only_) {
        return -EROFS;
    }
    // With a writable handle the bit is changed in memory, so an error in finding the path is
    // passed over: the name may have been removed already. Without one, that error is returned.
    open_node* writer = handle != nullptr && handle->writable ? handle : nullptr;
    char own_path[NODE_PATH_SIZE];
    if (path == nullptr) {
        if (handle == nullptr) {
            return -EBADF;
        }
        path_of(*handle, own_path);
        path = own_path;
    }
    image_handle image;
    found target;
    int error = start_at(image, true, path, &target);
    if (writer == nullptr && error) {
        return error;
    }
    writer = writer != nullptr ? writer : target.writer;
    if (writer != nullptr) {
        // The bit goes with the bytes at the put: a put over a read-only copy would fail.
        if (writer->read_only != !writable) {
            writer->read_only = !writable;
            writer->dirty = true;
            writer->put_failed = false;
        }
        return 0;
    }
    if (error) {
        return error;
    }
    if (target.what == found::kind::NEW) {
        return -ENOENT;
    }
    if (target.what != found::kind::FILE) {
        return -EPERM;
    }
    const file_chain& file = directory_->catalog.files[target.file];
    // The bit is already as asked, so nothing is written.
    if (is_read_only(file) == !writable) {
        return 0;
    }
    file_attributes attributes = attributes_of(file);
    attributes.read_only = !writable;
    file_store store(image.file());
    job_result result =
        set_attributes(store, *directory_, static_cast<uint32_t>(target.file), attributes);
    return written(error_of(result), image);
}

int mount_state::remove(const char* path) {
    if (read_only_) {
        return -EROFS;
    }
    image_handle image;
    found target;
    int error = start_at(image, true, path, &target);
    if (error) {
        return error;
    }
    switch (target.what) {
        case found::kind::NEW:
            return target.path.name_too_long ? -ENAMETOOLONG : -ENOENT;
        case found::kind::ROOT:
        case found::kind::FOLDER:
            return -EISDIR;
        case found::kind::FILE:
            break;
    }
    if (target.writer != nullptr) {
        // Open handles keep the bytes; the name goes, and they are never put.
        target.writer->removed = true;
    }
    // A file with no catalog index was in memory alone, and marking its writer was the whole
    // removal.
    if (target.file < 0) {
        return 0;
    }
    // One flag for each catalog index; setting a single one removes just this file.
    bool chosen[DIR_ENTRIES] = {};
    chosen[target.file] = true;
    file_store store(image.file());
    return written(error_of(remove_files(store, *directory_, chosen)), image);
}

int mount_state::rename(const char* from, const char* to, bool replace) {
    if (read_only_) {
        return -EROFS;
    }
    image_handle image;
    found source;
    int error = start_at(image, true, from, &source);
    if (error) {
        return error;
    }
    switch (source.what) {
        case found::kind::NEW:
            return -ENOENT;
        case found::kind::ROOT:
            return -EBUSY;
        case found::kind::FOLDER:
            // An area's number is its name: its files move one by one.
            return -EPERM;
        case found::kind::FILE:
            break;
    }
    found target;
    // Both names are looked up in the same loaded directory under one exclusive lock, so
    // source.file stays right although find may replace the area listing.
    error = find(to, &target);
    if (error) {
        return error;
    }
    if (target.what == found::kind::ROOT || target.what == found::kind::FOLDER) {
        return -EISDIR;
    }
    if (target.path.name_too_long) {
        return -ENAMETOOLONG;
    }
    entry_name new_name;
    error = new_entry_name(target.path.name, target.user, scratch_.get(), &new_name);
    if (error) {
        return error;
    }
    if (target.what == found::kind::FILE) {
        // Both parts are compared because two different files not yet on the image share the index
        // -1, and just their writers tell them apart.
        if (target.file == source.file && target.writer == source.writer) {
            return 0;  // the same file, by a name in other letters
        }
        // A second copy shows under a numbered name that is not its entry's: renaming over it
        // would have to erase it apart from the rename.
        if (!replace || !same_entry_name(target.name, new_name)) {
            return -EEXIST;
        }
        if (target.writer != nullptr) {
            target.writer->removed = true;
        }
    }
    // A file open for writing is put first, so that its newest bytes move with the name.
    open_node* writer = source.writer;
    if (writer != nullptr && (writer->dirty || source.file < 0)) {
        error = put_node(image.file(), *writer);
        // The put rewrote the directory, so the index found before may now mean another file: the
        // directory is loaded and the source looked up again before rename_file uses it.
        error = error ? error : load(image.file(), true);
        error = error ? error : find(from, &source);
        if (error) {
            return error;
        }
        if (source.what != found::kind::FILE || source.file < 0) {
            return -EIO;
        }
    }
    file_store store(image.file());
    job_result result =
        rename_file(store, *directory_, static_cast<uint32_t>(source.file), new_name, replace);
    error = written(error_of(result), image);
    // The node takes the new name after the image has it. Without this its next put would bring
    // the old name back; after a failure it keeps the old one.
    if (error == 0 && writer != nullptr) {
        writer->name = new_name;
        host_name_of(new_name, scratch_.get(), writer->host_name);
    }
    return error;
}

int mount_state::space(space_info* info) {
    image_handle image;
    int error = start(image, false);
    if (error) {
        return error;
    }
    // Both end blocks count, hence the + 1: blocks 2 to 9 would be 8. The free counts come from
    // the image, so bytes still waiting in memory are not taken off.
    info->blocks = LAST_BLOCK + 1 - FIRST_DATA_BLOCK;
    info->free_blocks = directory_->catalog.free_blocks;
    info->entries = DIR_ENTRIES;
    info->free_entries = directory_->catalog.free_entries;
    return 0;
}

// Unlike release, this tries again the files whose last put failed, as it is their last chance.
// Results are dropped, and clearing the list ends every handle still held.
void mount_state::finish() {
    for (const auto& node : nodes_) {
        if (node->writable && node->dirty && !node->removed) {
            (void)put(*node);
        }
    }
    nodes_.clear();
}

}  // namespace odi
