// The family's six jobs on an image store: make an empty image, put a file, read and decode the
// directory (the listing), read a file's bytes, remove files, check. Every program, the web page
// and the mount are thin shells over these. A job never prints and never ends the process: it
// returns a job_result, and a job that writes and fails puts the image's directory and length
// back before it returns, so the image is as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image_format/directory.h"
#include "image_format/image_format.h"
#include "image_store.h"

namespace odi {

enum class job_error : uint8_t {
    NONE,
    SOURCE_READ,         // the bytes to put could not be read (reason)
    IMAGE_READ,          // the image's length or directory could not be read (reason, step)
    NOT_AN_IMAGE,        // shorter than its directory's end (length), or, for a writer, an entry
                         // whose status no directory entry has (value: the entry)
    DISK_FULL,           // no free entry or block is left for the file
    BAD_NAME,            // the name makes no entry the system can use
    READ_ONLY,           // the copy to be replaced has its read-only bit set
    NAME_TAKEN,          // rename: another file has the new name
    NO_SUCH_FILE,        // the file index names no file
    IMAGE_WRITE,         // a write, truncation or flush of the image failed (reason, step, undone)
    BLOCK_OUT_OF_RANGE,  // read: value, a block the file needs that is no data block
    BLOCK_PAST_END,      // read: value, a block whose bytes lie past the image's end
    IMAGE_ENDS_EARLY,    // read: the image ended inside the file's blocks
    LOST_EXTENT,         // read: value, the extent the file lost
    FRAGMENT,            // read: entries that start at no extent 0: value, the first entry;
                         // detail, its extent
};

// Where a job was when it failed.
enum class job_step : uint8_t {
    NONE,
    IMAGE_LENGTH,
    READ_DIRECTORY,
    READ_SOURCE,
    READ_BLOCKS,
    WRITE_BLOCKS,
    WRITE_DIRECTORY,
    TRUNCATE,
    FLUSH,
};

constexpr size_t REASON_SIZE = 96;

struct [[nodiscard]] job_result {
    job_error error = job_error::NONE;
    job_step step = job_step::NONE;
    // A failed write could not be undone: the image may hold part of the job's work.
    bool undo_failed = false;
    uint32_t value = 0;
    uint32_t detail = 0;
    int64_t length = 0;               // NOT_AN_IMAGE: the image's length
    char reason[REASON_SIZE]{};       // the host's words for a failed transfer, or empty
    char undo_reason[REASON_SIZE]{};  // and for the failed undo

    bool ok() const { return error == job_error::NONE; }
};

// ---- make an empty image ----

constexpr uint8_t SYSTEM_SIGNATURE = 0xC3;  // a jump instruction opens every system file
inline bool looks_like_system(const uint8_t system_area[SYSTEM_AREA_SIZE]) {
    return system_area[0] == SYSTEM_SIGNATURE;
}
// Empties the store (where it can be cut) and fills IMAGE_SIZE bytes with FREE_MARK: an empty
// directory and every block free. Then write_system_area lays the system over its start and
// flushes. make_image does both.
job_result fill_empty_image(image_store& image);
job_result write_system_area(image_store& image, const uint8_t system_area[SYSTEM_AREA_SIZE]);
job_result make_image(image_store& image, const uint8_t system_area[SYSTEM_AREA_SIZE]);

// ---- read and decode the directory ----

struct image_directory {
    int64_t length = 0;
    uint8_t directory[DIR_SIZE];  // as the image holds it
    directory_catalog catalog;
};

enum class image_use { READ, WRITE };
// Reads the image's length and its directory in one transfer, and decodes it. An image shorter
// than its directory's end is NOT_AN_IMAGE; for WRITE, so is one whose directory holds a
// status that no entry has (anything but 0 to 33 and FREE_MARK): a file that is no image is
// never written to.
job_result read_image_directory(image_store& image, image_use use, image_directory* directory);

// ---- put a file ----

// A file's name in the directory: user area, name and extension fields, padded with spaces.
struct entry_name {
    uint8_t user = 0;
    uint8_t name[NAME_SIZE];
    uint8_t ext[EXT_SIZE];
};
// The name a host file gets: its path's last component, the part before the last dot cut to 8
// characters and the part after it to 3, a-z raised, each field cut at its first byte of 0x80
// or above. User area 0.
entry_name entry_name_of_path(const char* path);
// Whether the system can open a file of this name: a name not blank, and no '*', '?' or
// control byte in either field.
bool is_usable_name(const entry_name& name);

// A file's attribute bits: bit 7 of each byte of its extension.
struct file_attributes {
    bool read_only = false;
    bool system = false;
    bool archived = false;
};

// Puts `source`'s bytes onto the image under `name`, with `attributes` in every entry,
// replacing every chain of that user, name and extension (attribute bits aside) in the same
// directory write. The new bytes go only into blocks that were free before the run, so a failed
// or killed run leaves the old copy whole.
job_result put_file(image_store& image, const entry_name& name, byte_source& source,
                    const file_attributes& attributes = {});

// ---- read a file's bytes ----

// The most a chain can hold: every entry of the directory, full.
constexpr uint32_t MAX_FILE_SIZE = DIR_ENTRIES * RECORDS_PER_ENTRY * RECORD_SIZE;
// Reads file `file` (an index into directory.catalog.files) into `buffer`, which has room for
// MAX_FILE_SIZE bytes; `*size` receives its length: every block of every entry, as many bytes
// as its records hold, less the unused bytes of its last record when byte 13 counts them.
job_result read_file(image_store& image, const image_directory& directory, uint32_t file,
                     uint8_t* buffer, uint32_t* size);
// The checks read_file makes before it reads: whether the file is whole and every block it
// needs lies inside the data blocks and the image, so a caller can check every file before it
// writes anything.
job_result check_file_blocks(const image_directory& directory, uint32_t file);
// The same checks, and where the file's bytes lie (file_layout.h): the runs of the image that
// hold them in order, for a caller that copies them without reading them itself.
struct file_layout;
job_result locate_file(const image_directory& directory, uint32_t file, file_layout* layout);

// ---- remove files ----

// Erases the chosen files (one flag a file of the catalog) as CP/M does: each of their entries'
// status byte becomes FREE_MARK, nothing else changes, in one directory write and a flush. An
// empty choice writes nothing.
job_result remove_files(image_store& image, const image_directory& directory,
                        const bool chosen[DIR_ENTRIES]);

// ---- rename a file ----

// Gives file `file` the new name in every entry of its chain, in one directory write. An existing
// file of the new name is NAME_TAKEN unless `replace`, when it is erased in the same write.
job_result rename_file(image_store& image, const image_directory& directory, uint32_t file,
                       const entry_name& new_name, bool replace);

// ---- check ----

// Receives each line of a check, without its newline.
class line_sink {
  public:
    virtual void line(const char* text, size_t size) = 0;

  protected:
    ~line_sink() = default;
};
// Sends one line for each problem of the directory, in entry order, and returns how many are
// problems. The verdict line ("NAME: clean" or "NAME: N problems") is the caller's.
uint32_t check_directory(const image_directory& directory, line_sink& sink);

}  // namespace odi
