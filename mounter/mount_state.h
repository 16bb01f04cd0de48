// The mount's whole state and its operations, free of FUSE: each operation opens the image,
// takes its lock (shared to read, exclusive to write) for its own length, reads the directory
// afresh, does its one job and lets go. Files open for writing are held here, in memory, and put
// with the put job when they are flushed or closed. Every operation returns 0 (or a count) or a
// negative errno, as FUSE wants it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/core.h"
#include "mounter/tree_names.h"
#include "platform/platform.h"

namespace odi {

// The most one file may hold: every data block of the image.
constexpr uint32_t DATA_CAPACITY = (LAST_BLOCK + 1 - FIRST_DATA_BLOCK) * BLOCK_SIZE;

struct node_info {
    bool folder = false;
    bool writable = false;  // a file without its read-only bit
    uint64_t size = 0;
    uint64_t blocks = 0;  // 2,048-byte blocks
    int64_t seconds = 0;  // the image's last change: the format keeps no time of its own
    uint32_t nanoseconds = 0;
};

struct space_info {
    uint32_t blocks = 0;  // data blocks of a whole image
    uint32_t free_blocks = 0;
    uint32_t entries = 0;
    uint32_t free_entries = 0;
};

// Receives the names of a folder, one at a time.
class name_sink {
  public:
    virtual ~name_sink() = default;
    // False when no more fit.
    virtual bool add(const char* name, bool folder) = 0;
};

// A file as the mount holds it while it is open: the bytes read at the first open, or written
// since. Handles to one name open for writing share it.
struct open_node {
    entry_name name;
    char host_name[HOST_NAME_SIZE];
    std::vector<uint8_t> bytes;
    uint32_t handles = 0;
    bool writable = false;    // opened for writing: later opens of the name share it
    bool dirty = false;       // holds bytes the image does not have yet
    bool put_failed = false;  // the last put failed, and nothing was written since
    bool removed = false;     // its name was removed while it was open: it is never put
    bool read_only = false;   // put with the read-only bit (made without write permission)
    bool system = false;      // put with the system bit, as the copy it replaces had it
};

struct open_request {
    bool write = false;
    bool truncate = false;
    bool create = false;
    bool exclusive = false;
    bool read_only = false;  // create: the new file has no write permission
};

class image_handle;

class mount_state {
  public:
    // `image_path` is absolute: a mount in the background works from "/".
    mount_state(const char* image_path, bool read_only);

    int get_info(const char* path, node_info* info);
    // What an open file holds: the bytes read at its open, or written since.
    int handle_info(open_node* handle, node_info* info);
    int list_folder(const char* path, name_sink& sink);
    int make_folder(const char* path);
    int remove_folder(const char* path);

    // Opens (or with request.create makes) a file; *handle is kept by the caller until release.
    int open(const char* path, const open_request& request, open_node** handle);
    int read(open_node* handle, void* buffer, size_t size, int64_t offset);
    int write(open_node* handle, const void* buffer, size_t size, int64_t offset, bool append);
    // Puts what the handle's file holds that the image does not. A full disk is -ENOSPC and
    // leaves the image as it was.
    int flush(open_node* handle);
    void release(open_node* handle);

    // `handle` may be null: the file is then found by its path.
    int truncate(const char* path, open_node* handle, int64_t length);
    int set_writable(const char* path, open_node* handle, bool writable);
    int remove(const char* path);
    int rename(const char* from, const char* to, bool replace);
    int space(space_info* info);

    // Puts every file still open with bytes the image lacks (the mount is ending).
    void finish();

    bool read_only() const { return read_only_; }

  private:
    struct found;
    int load(host_file file, bool for_writing);
    int start(image_handle& image, bool for_writing);
    const area_listing& area(uint8_t user);
    int find(const char* path, found* result);
    // start, then find: the opening of almost every operation.
    int start_at(image_handle& image, bool for_writing, const char* path, found* result);
    bool folder_shown(uint8_t user);
    open_node* writer_of(const entry_name& name);
    int put(open_node& node);
    int put_node(host_file file, open_node& node);
    int read_into(host_file file, uint32_t file_index, std::vector<uint8_t>* bytes);

    std::vector<char> image_path_;
    bool read_only_;
    bool made_folders_[MAX_USER + 1] = {};
    std::vector<std::unique_ptr<open_node>> nodes_;
    // Large working rooms, kept for the mount's life: the directory read by the operation at
    // work, a catalog to name one area's files with, an area's listing, a file's bytes.
    std::unique_ptr<image_directory> directory_;
    std::unique_ptr<directory_catalog> scratch_;
    std::unique_ptr<area_listing> listing_;
    std::unique_ptr<uint8_t[]> file_buffer_;
    // Whether directory_ holds a decoding (checked for writing, too) of the bytes it holds;
    // generation_ counts decodings, so that the area listing made of one is known.
    bool decoded_ = false;
    bool checked_for_writing_ = false;
    uint64_t generation_ = 0;
    uint64_t listing_generation_ = 0;
    uint8_t listing_user_ = 0;
    uint8_t fresh_directory_[DIR_SIZE];
};

}  // namespace odi
