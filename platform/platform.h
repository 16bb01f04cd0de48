// Every call the programs make into the host system goes through this header: files in binary
// mode, positioned transfers that report their errors, locks, the console key, the end of a run.
// One implementation per host sits beside it (platform_posix.cpp, platform_windows.cpp);
// nothing else in the tree includes a system header.
//
// The layer's own state, the only writable data of the family outside a run's objects: the
// reason of the last failed call (as errno is kept), whether standard output was closed at
// start-up, the terminal settings that a signal must put back while dsk_init waits for its key,
// and on Windows the console's output code page to restore. Each is set by start_program or by
// the call it belongs to and means the same to every run of the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace odi {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using host_file = intptr_t;
constexpr host_file NO_FILE = -1;

// Called first by every main. Standard streams that are closed are opened on the null device,
// so no file opened later can become one of them (a write_fully to standard_output() then fails
// as a write to a closed stream would: data asked for must never vanish unseen); a closed pipe and
// a file-size limit make writes fail instead of killing the process. Where the host passes
// arguments in another encoding, argv is replaced by its UTF-8 form.
void start_program(int* argc, char*** argv);

// The system's own words for why the last failed call of this header failed.
const char* last_error_reason();
// Whether that failure was "no such file or directory".
bool last_error_was_missing();
// Whether that failure was "the file exists" (create_new_file, rename_file without replacing).
bool last_error_was_existing();

enum class open_mode {
    READ,               // an existing file, read only
    READ_STREAM,        // the same, read from start to end: a FIFO waits for its writer
    READ_WRITE,         // an existing file, never created or emptied
    READ_WRITE_CREATE,  // created when missing, never emptied here
    READ_WRITE_NEW,     // created, failing when the name exists (a symbolic link included)
};
// Every file is binary. A FIFO or other special file opens without waiting for a peer, but in
// READ_STREAM mode, where a FIFO that has no writer yet would read as empty.
host_file open_file(const char* path, open_mode mode);
// A new regular file for writing; fails when the name exists, a symbolic link included.
host_file create_new_file(const char* path);
// Closes; an interruption by a signal counts as closed. False when a delayed write failed.
bool close_file(host_file file);
// Reports a write error that the host would only report at the close (a network file system's
// delayed write-back) while the file stays open and locked, so that a run can still undo its
// work. A close_file after it, with no write between, has nothing left to report.
bool flush_file(host_file file);

enum class file_kind { REGULAR, DIRECTORY, BLOCK_DEVICE, OTHER };
bool get_file_kind(host_file file, file_kind* kind);
bool get_file_length(host_file file, int64_t* length);
// When the file's bytes last changed: seconds and nanoseconds since 1970 (UTC).
bool get_file_time(host_file file, int64_t* seconds, uint32_t* nanoseconds);
// Whether two open handles are the same file (device and inode, or volume and file index).
bool same_file(host_file a, host_file b);
// Whether `path` still names the file open as `file` (it may have been removed or replaced
// while this run waited for its lock).
bool path_names_file(const char* path, host_file file);

// Reads from the file's position until `size` bytes have arrived or the file ends. Returns the
// count, or -1 when a read fails.
int64_t read_fully(host_file file, void* buffer, size_t size);
// Writes all `size` bytes at the file's position; false when a write fails.
bool write_fully(host_file file, const void* buffer, size_t size);
// The same at a byte offset from the start; the file's position does not matter (and, on Windows,
// is left after the bytes moved: a file is read either by offsets or from its position).
int64_t read_at(host_file file, void* buffer, size_t size, int64_t offset);
bool write_at(host_file file, const void* buffer, size_t size, int64_t offset);
// Copies `size` bytes of `from`, from byte `offset` on, to `to` at its position: inside the host
// where it can (the bytes then never pass through the program), through a buffer where not.
// Returns the count, less than `size` only where `from` ends; -1 when a read (*failed_side
// READ) or a write (WRITE) failed.
enum class copy_side { READ, WRITE };
int64_t copy_file_bytes(host_file from, int64_t offset, host_file to, size_t size,
                        copy_side* failed_side);
bool truncate_file(host_file file, int64_t length);
bool remove_file(const char* path);
// Removes the file open as `file` that `path` names, through symbolic links: a failed dsk_init
// leaves no half image where a link pointed. False when `path` no longer leads to it.
bool remove_opened_file(const char* path, host_file file);
// Renames `from` to `to`. Without `replace` it fails when `to` exists; with it, an existing `to`
// (a symbolic link itself, never its target) is replaced in one step.
bool rename_file(const char* from, const char* to, bool replace);

// `path` joined to the current folder unless it is absolute already, into `buffer` of `size`
// bytes; nothing in it is resolved (a link stays a link). False when the folder cannot be
// learned or the result does not fit.
bool absolute_path(const char* path, char* buffer, size_t size);

enum class name_kind { MISSING, REGULAR, DIRECTORY, SYMBOLIC_LINK, OTHER };
// What `path` names. With `follow_link` a symbolic link is looked through (MISSING when it points
// nowhere); without, the link itself is SYMBOLIC_LINK whatever it points to (on Windows: any
// reparse point). MISSING when nothing has the name; false, with the reason kept, when it cannot
// be looked up (a file where a folder should be, a folder that cannot be searched).
bool get_name_kind(const char* path, bool follow_link, name_kind* kind);
// Whether the host takes `name`, one component of a path, for something other than a plain file
// of that name in its folder. Never on POSIX. On Windows: a device name (CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM1 to COM9, LPT1 to LPT9, in any case, alone or before a dot and anything)
// and a name that ends in a dot or a space, which the host would drop.
bool host_name_is_special(const char* name);

// How a line of text ends on this host, for text written in the host's own form.
#ifdef _WIN32
constexpr char HOST_LINE_END[] = "\r\n";
#else
constexpr char HOST_LINE_END[] = "\n";
#endif
// A number that differs between processes running at once, for names of temporary files.
uint32_t process_number();

enum class lock_kind { SHARED, EXCLUSIVE };
// Waits until the whole file is locked for this run; released when the file is closed or the
// process ends. Where the file system offers no locks the run goes on without (true).
bool lock_file(host_file file, lock_kind kind);

host_file standard_input();
host_file standard_output();
// Whether standard output was closed when the run began (start_program put the null device
// there): output a user asked for would be lost.
bool standard_output_was_closed();

// Prints `prompt_line` and a newline on standard output and returns the byte of one key, or -1
// when none can be read. On a console the key is taken at once, without echo or Enter, and the
// console is as it was afterwards, also when the run is interrupted (which ends it by its
// signal). Elsewhere (a pipe, a file) the first byte of standard input is the answer.
int prompt_for_key(const char* prompt_line);

// Command-line options, as getopt_long parses them.
struct long_option {
    const char* name;
    bool takes_argument;
    int value;  // returned when the option is found
};
// Returns the next option's character or value, '?' for an unknown option or a missing
// argument (getopt has reported it on standard error), or -1 after the last option. `argument`
// receives the option's argument. The list of long options ends with a null name.
// `*position` is the parse's own: 0 before its first call, each parse starts afresh, and after -1
// it is the index in argv of the first operand.
int next_option(int argc, char** argv, const char* short_options, const long_option* long_options,
                const char** argument, int* position);

// A folder held open for a run, so that the names a run makes in it are looked up, created,
// renamed and removed relative to the folder itself: a path swapped meanwhile (the folder
// renamed, a symbolic link put in its place) cannot send them elsewhere, and no symbolic link at
// a name is followed. A descriptor on POSIX; on Windows a handle that keeps the folder from
// being renamed or removed while it is held, the names joined to the path it has.
using host_folder = intptr_t;
constexpr host_folder NO_FOLDER = -1;
// Opens the folder `path` names; a symbolic link to a folder is looked through, once, here.
// NO_FOLDER when it cannot be opened or is no folder.
host_folder open_folder(const char* path);
bool close_folder(host_folder folder);
// get_name_kind of `name` in the folder, never looking through a link.
bool get_name_kind_in(host_folder folder, const char* name, name_kind* kind);
// Whether `name` in the folder is the file open as `file`; a link there is not looked through.
bool name_in_folder_is_file(host_folder folder, const char* name, host_file file);
// create_new_file, remove_file and rename_file on names in the folder.
host_file create_new_file_in(host_folder folder, const char* name);
bool remove_file_in(host_folder folder, const char* name);
bool rename_file_in(host_folder folder, const char* from, const char* to, bool replace);

// Opens `path` and waits for its lock. A run that waited may find that the name no longer names
// the file it locked (a failed dsk_init removes its half image): it then opens the name anew, so
// it never works on a removed file. NO_FILE when opening or locking fails. With
// READ_WRITE_CREATE, `*created` (when given) tells whether this call created the file, so that a
// run that fails can remove what it made.
host_file open_locked(const char* path, open_mode mode, lock_kind kind, bool* created);

}  // namespace odi
