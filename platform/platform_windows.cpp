// The Windows host: handles opened by their UTF-16 names, positioned ReadFile/WriteFile,
// LockFileEx, the console key.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <winioctl.h>

#include <conio.h>
#include <fcntl.h>
#include <getopt.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "copy_bytes.h"
#include "platform.h"
#include "show_prompt.h"

namespace odi {

// The C runtime's switch for expanding patterns in the command line: off, so `*.txt` reaches
// the programs as typed (mingw-w64's name for it).
extern "C" {
int _dowildcard = 0;
}

// The C runtime's own splitter of the UTF-16 command line (msvcrt.dll, already loaded): the
// same rules as the argv it gives main, without loading shell32.dll for CommandLineToArgvW.
struct crt_startup_info {
    int new_mode;
};
extern "C" __declspec(dllimport) int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                    int expand_patterns, crt_startup_info* startup);

namespace {

DWORD saved_error = 0;
// Not a system code (bit 29 marks an application's own): a folder where a file was expected,
// which Windows reports as a denied access or an invalid function.
constexpr DWORD ERROR_IS_A_DIRECTORY = 0x20000001;

bool failed() {
    saved_error = GetLastError();
    return false;
}

bool failed_with(DWORD code) {
    saved_error = code;
    return false;
}

HANDLE handle_of(host_file file) {
    return reinterpret_cast<HANDLE>(file);
}

host_file file_of(HANDLE handle) {
    return reinterpret_cast<host_file>(handle);
}

// Other runs may open, lock and remove the file while this one holds it: dsk_init removes a
// half image it still holds open, and a run waiting for its lock must not keep it alive.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One transfer at most this large; ReadFile and WriteFile count in 32 bits.
constexpr size_t MAX_TRANSFER = 1u << 30;

DWORD transfer_size(size_t remaining) {
    return static_cast<DWORD>(remaining < MAX_TRANSFER ? remaining : MAX_TRANSFER);
}

// Room for the longest name Windows knows, in UTF-16 units.
constexpr int WIDE_PATH_SIZE = 32768;
wchar_t wide_paths[2][WIDE_PATH_SIZE];

// The UTF-16 form of a UTF-8 name, in one of two buffers (rename needs both at once).
const wchar_t* wide_path(const char* path, int buffer) {
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide_paths[buffer],
                            WIDE_PATH_SIZE) == 0) {
        failed_with(GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE
                                                                : GetLastError());
        return nullptr;
    }
    return wide_paths[buffer];
}

bool names_a_directory(const wchar_t* name) {
    DWORD attributes = GetFileAttributesW(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_directory(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A failed transfer on a folder says so, as it does on POSIX.
void transfer_failed(HANDLE handle) {
    DWORD error = GetLastError();
    if ((error == ERROR_INVALID_FUNCTION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_INVALID_PARAMETER) &&
        is_directory(handle)) {
        error = ERROR_IS_A_DIRECTORY;
    }
    saved_error = error;
}

// The length of a volume or a whole disk opened by its device name (\\.\A:); fails on files.
bool device_length(HANDLE handle, int64_t* length) {
    GET_LENGTH_INFORMATION info;
    DWORD returned = 0;
    if (!DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info,
                         &returned, nullptr)) {
        return false;
    }
    *length = info.Length.QuadPart;
    return true;
}

// A device (NUL, CON, a serial port) or a volume opened by its device name: no file index,
// and nothing that can be removed or replaced under its name.
bool is_device(HANDLE handle) {
    int64_t length = 0;
    return GetFileType(handle) != FILE_TYPE_DISK || device_length(handle, &length);
}

bool same_identity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

OVERLAPPED at_offset(int64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    position.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return position;
}

bool is_ascii(const char* text) {
    for (; *text; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool is_console(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Names and the system's reasons go out in UTF-8, as on POSIX. A console shows them right only
// while its output code page is UTF-8: it is switched for the run when a text needs it, and put
// back at the end, also when Ctrl-C or Ctrl-Break ends the run.
UINT replaced_code_page = 0;

void restore_code_page() {
    if (replaced_code_page != 0) {
        SetConsoleOutputCP(replaced_code_page);
        replaced_code_page = 0;
    }
}

BOOL WINAPI restore_code_page_on_break(DWORD) {
    restore_code_page();
    return FALSE;  // the run ends as it would have
}

void prepare_console_for(const char* text) {
    if (replaced_code_page != 0 || is_ascii(text) ||
        (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE))) {
        return;
    }
    UINT current = GetConsoleOutputCP();
    if (current == 0 || current == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) {
        return;
    }
    replaced_code_page = current;
    std::atexit(restore_code_page);
    SetConsoleCtrlHandler(restore_code_page_on_break, TRUE);
}

// Standard output was missing when the run began: what a program writes there as its data is
// lost, and a write of it fails as it would have.
bool output_was_closed = false;

// A standard handle that is missing is opened on the null device, so a run writes its messages
// somewhere and reads no answer, as on POSIX.
void ensure_standard_handle(DWORD which, int fd, DWORD access) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        return;
    }
    output_was_closed = output_was_closed || which == STD_OUTPUT_HANDLE;
    HANDLE null_device = CreateFileW(L"NUL", access, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) {
        return;
    }
    int opened = _open_osfhandle(reinterpret_cast<intptr_t>(null_device), _O_BINARY);
    if (opened < 0) {
        CloseHandle(null_device);
        return;
    }
    // The runtime's descriptor and the system's standard handle both name it from now on.
    if (opened != fd) {
        _dup2(opened, fd);
        _close(opened);
    }
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

// The arguments in UTF-8, in one block that lives as long as the run.
bool utf8_arguments(int* argc, char*** argv) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    crt_startup_info startup{};
    if (__wgetmainargs(&count, &wide, &environment, 0, &startup) != 0 || wide == nullptr) {
        return false;
    }
    size_t text_size = 0;
    for (int i = 0; i < count; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) {
            return false;
        }
        text_size += static_cast<size_t>(size);
    }
    size_t table_size = (static_cast<size_t>(count) + 1) * sizeof(char*);
    auto* block = static_cast<char*>(std::malloc(table_size + text_size));
    if (block == nullptr) {
        return false;
    }
    auto** table = reinterpret_cast<char**>(block);
    char* text = block + table_size;
    for (int i = 0; i < count; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text,
                                       static_cast<int>(block + table_size + text_size - text),
                                       nullptr, nullptr);
        table[i] = text;
        text += size;
    }
    table[count] = nullptr;
    *argc = count;
    *argv = table;
    return true;
}

// The words of POSIX for the failures every user meets, so a message reads the same on both
// hosts; anything else in the system's own words.
struct reason_entry {
    DWORD code;
    const char* reason;
};
constexpr reason_entry REASONS[] = {
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_INVALID_DRIVE, "No such file or directory"},
    {ERROR_BAD_NETPATH, "No such file or directory"},
    {ERROR_BAD_NET_NAME, "No such file or directory"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_INVALID_HANDLE, "Bad file descriptor"},
    {ERROR_FILE_EXISTS, "File exists"},
    {ERROR_ALREADY_EXISTS, "File exists"},
    {ERROR_IS_A_DIRECTORY, "Is a directory"},
    {ERROR_DIRECTORY, "Not a directory"},
    {ERROR_DISK_FULL, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, "No space left on device"},
    {ERROR_WRITE_PROTECT, "Read-only file system"},
    {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
    {ERROR_OUTOFMEMORY, "Cannot allocate memory"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
    {ERROR_INVALID_NAME, "Invalid argument"},
    {ERROR_NO_UNICODE_TRANSLATION, "Invalid argument"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
    {ERROR_NOT_SAME_DEVICE, "Invalid cross-device link"},
    {ERROR_DIR_NOT_EMPTY, "Directory not empty"},
    {ERROR_BROKEN_PIPE, "Broken pipe"},
    {ERROR_NO_DATA, "Broken pipe"},
    {ERROR_PIPE_NOT_CONNECTED, "Broken pipe"},
    {ERROR_FILE_TOO_LARGE, "File too large"},
    {ERROR_GEN_FAILURE, "Input/output error"},
    {ERROR_CANT_RESOLVE_FILENAME, "Too many levels of symbolic links"},
    {ERROR_WRITE_FAULT, "Input/output error"},
    {ERROR_READ_FAULT, "Input/output error"},
    {ERROR_CRC, "Input/output error"},
};

char reason_text[512];

// The system's message in UTF-8, English where Windows has it, without its closing period.
const char* system_reason(DWORD code) {
    constexpr DWORD FLAGS =
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    wchar_t wide[256];
    DWORD length =
        FormatMessageW(FLAGS, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), wide,
                       sizeof wide / sizeof wide[0], nullptr);
    if (length == 0) {
        length =
            FormatMessageW(FLAGS, nullptr, code, 0, wide, sizeof wide / sizeof wide[0], nullptr);
    }
    int size = length == 0
                   ? 0
                   : WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), reason_text,
                                         sizeof reason_text - 1, nullptr, nullptr);
    if (size <= 0) {
        std::snprintf(reason_text, sizeof reason_text, "Windows error %lu",
                      static_cast<unsigned long>(code));
        return reason_text;
    }
    reason_text[size] = '\0';
    size_t end = std::strlen(reason_text);
    while (end > 0 && (reason_text[end - 1] == ' ' || reason_text[end - 1] == '.' ||
                       reason_text[end - 1] == '\r' || reason_text[end - 1] == '\n')) {
        reason_text[--end] = '\0';
    }
    prepare_console_for(reason_text);
    return reason_text;
}

}  // namespace

void start_program(int* argc, char*** argv) {
    // A missing floppy or card is a failed open, not a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    ensure_standard_handle(STD_INPUT_HANDLE, 0, GENERIC_READ);
    ensure_standard_handle(STD_OUTPUT_HANDLE, 1, GENERIC_WRITE);
    ensure_standard_handle(STD_ERROR_HANDLE, 2, GENERIC_WRITE);
    // Every byte as it is: messages end in LF as on POSIX, file bytes pass unchanged, and an
    // answer of CR or 0x1A is read as itself.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    if (utf8_arguments(argc, argv)) {
        for (int i = 0; i < *argc; ++i) {
            prepare_console_for((*argv)[i]);
        }
        // getopt names the program by the runtime's own argv: the same table from now on.
        __argc = *argc;
        __argv = *argv;
    }
}

const char* last_error_reason() {
    for (const reason_entry& entry : REASONS) {
        if (entry.code == saved_error) {
            return entry.reason;
        }
    }
    return system_reason(saved_error);
}

bool last_error_was_missing() {
    return saved_error == ERROR_FILE_NOT_FOUND || saved_error == ERROR_PATH_NOT_FOUND;
}

bool last_error_was_existing() {
    return saved_error == ERROR_FILE_EXISTS || saved_error == ERROR_ALREADY_EXISTS;
}

host_file open_file(const char* path, open_mode mode) {
    const wchar_t* name = wide_path(path, 0);
    if (name == nullptr) {
        return NO_FILE;
    }
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
        case open_mode::READ:
        case open_mode::READ_STREAM:
            // A folder opens for reading and its read fails, as on POSIX. A named pipe opens at
            // once or not at all: there is no writer to wait for.
            flags |= FILE_FLAG_BACKUP_SEMANTICS;
            break;
        case open_mode::READ_WRITE:
            access |= GENERIC_WRITE;
            break;
        case open_mode::READ_WRITE_CREATE:
            access |= GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            break;
        case open_mode::READ_WRITE_NEW:
            access |= GENERIC_WRITE;
            disposition = CREATE_NEW;
            break;
    }
    HANDLE handle = CreateFileW(name, access, SHARE_ALL, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failed();
        if (saved_error == ERROR_ACCESS_DENIED && names_a_directory(name)) {
            saved_error = ERROR_IS_A_DIRECTORY;
        }
        return NO_FILE;
    }
    return file_of(handle);
}

host_file create_new_file(const char* path) {
    const wchar_t* name = wide_path(path, 0);
    if (name == nullptr) {
        return NO_FILE;
    }
    // CREATE_NEW fails on any existing name; a reparse point there is never followed.
    HANDLE handle = CreateFileW(name, GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failed();
        return NO_FILE;
    }
    return file_of(handle);
}

bool close_file(host_file file) {
    return CloseHandle(handle_of(file)) || failed();
}

bool flush_file(host_file file) {
    // A local file system reports no write error at the close; a network redirector may hold
    // writes back, and only a flush makes it send them and say how they went. A local file is
    // not forced to the disk: a POSIX close does not do that either.
    HANDLE handle = handle_of(file);
    FILE_REMOTE_PROTOCOL_INFO remote{};
    if (!GetFileInformationByHandleEx(handle, FileRemoteProtocolInfo, &remote, sizeof remote)) {
        return true;
    }
    return FlushFileBuffers(handle) || failed();
}

bool get_file_kind(host_file file, file_kind* kind) {
    HANDLE handle = handle_of(file);
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        return failed();
    }
    if (type != FILE_TYPE_DISK) {
        *kind = file_kind::OTHER;  // a console, the null device, a pipe
        return true;
    }
    int64_t length = 0;
    if (device_length(handle, &length)) {
        *kind = file_kind::BLOCK_DEVICE;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        return failed();
    }
    *kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? file_kind::DIRECTORY
                                                               : file_kind::REGULAR;
    return true;
}

bool get_file_length(host_file file, int64_t* length) {
    HANDLE handle = handle_of(file);
    if (device_length(handle, length)) {
        return true;
    }
    FILE_STANDARD_INFO info;
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info)) {
        return failed();
    }
    // A folder has no length to read an image from, as its read would fail on POSIX.
    if (info.Directory) {
        return failed_with(ERROR_IS_A_DIRECTORY);
    }
    *length = info.EndOfFile.QuadPart;
    return true;
}

bool get_file_time(host_file file, int64_t* seconds, uint32_t* nanoseconds) {
    FILETIME written;
    if (!GetFileTime(handle_of(file), nullptr, nullptr, &written)) {
        return failed();
    }
    // 100-nanosecond steps since 1601; 11,644,473,600 seconds lie between 1601 and 1970.
    constexpr int64_t STEPS_PER_SECOND = 10000000;
    constexpr int64_t SECONDS_1601_TO_1970 = 11644473600;
    int64_t steps =
        static_cast<int64_t>((uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
    *seconds = steps / STEPS_PER_SECOND - SECONDS_1601_TO_1970;
    *nanoseconds = static_cast<uint32_t>(steps % STEPS_PER_SECOND * 100);
    return true;
}

bool same_file(host_file a, host_file b) {
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    if (!GetFileInformationByHandle(handle_of(a), &first) ||
        !GetFileInformationByHandle(handle_of(b), &second)) {
        return failed();
    }
    return same_identity(first, second);
}

bool path_names_file(const char* path, host_file file) {
    if (is_device(handle_of(file))) {
        return true;
    }
    const wchar_t* name = wide_path(path, 0);
    if (name == nullptr) {
        return false;
    }
    // Opened for no access at all, only to learn its identity. A file removed but still held
    // open by another run is "delete pending" and fails to open here, as a removed name should.
    HANDLE named = CreateFileW(name, 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return failed();
    }
    BY_HANDLE_FILE_INFORMATION named_info;
    BY_HANDLE_FILE_INFORMATION open_info;
    bool known = GetFileInformationByHandle(named, &named_info) &&
                 GetFileInformationByHandle(handle_of(file), &open_info);
    if (!known) {
        failed();
    }
    CloseHandle(named);
    return known && same_identity(named_info, open_info);
}

namespace {

// One transfer loop for both kinds of each, as on POSIX: at the file's position when `offset` is
// negative, at `offset` otherwise. With an offset, ReadFile and WriteFile on a handle opened for
// ordinary (not overlapped) use transfer at that offset; they leave the file's position after
// the bytes they moved. A short count (a pipe, a console) is continued.
int64_t read_until_done(HANDLE handle, void* buffer, size_t size, int64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < size) {
        OVERLAPPED position = at_offset(offset + static_cast<int64_t>(total));
        DWORD got = 0;
        if (!ReadFile(handle, bytes + total, transfer_size(size - total), &got,
                      offset < 0 ? nullptr : &position)) {
            // A pipe whose writer has finished has ended, as an empty read ends a file.
            DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF || (offset < 0 && error == ERROR_BROKEN_PIPE)) {
                break;
            }
            transfer_failed(handle);
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    return static_cast<int64_t>(total);
}

bool write_until_done(HANDLE handle, const void* buffer, size_t size, int64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        OVERLAPPED position = at_offset(offset);
        DWORD put = 0;
        if (!WriteFile(handle, bytes, transfer_size(size), &put,
                       offset < 0 ? nullptr : &position)) {
            transfer_failed(handle);
            return false;
        }
        if (put == 0) {
            return failed_with(ERROR_WRITE_FAULT);
        }
        bytes += put;
        if (offset >= 0) {
            offset += put;
        }
        size -= put;
    }
    return true;
}

constexpr int64_t AT_POSITION = -1;

}  // namespace

int64_t read_fully(host_file file, void* buffer, size_t size) {
    return read_until_done(handle_of(file), buffer, size, AT_POSITION);
}

bool write_fully(host_file file, const void* buffer, size_t size) {
    HANDLE handle = handle_of(file);
    if (output_was_closed && handle == GetStdHandle(STD_OUTPUT_HANDLE)) {
        return failed_with(ERROR_INVALID_HANDLE);
    }
    return write_until_done(handle, buffer, size, AT_POSITION);
}

int64_t read_at(host_file file, void* buffer, size_t size, int64_t offset) {
    return read_until_done(handle_of(file), buffer, size, offset);
}

bool write_at(host_file file, const void* buffer, size_t size, int64_t offset) {
    return write_until_done(handle_of(file), buffer, size, offset);
}

int64_t copy_file_bytes(host_file from, int64_t offset, host_file to, size_t size,
                        copy_side* failed_side) {
    return copy_through_buffer(from, offset, to, size, failed_side);
}

bool truncate_file(host_file file, int64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end) ||
           failed();
}

// Links are rare on Windows and a program's own; the name itself is removed.
bool remove_opened_file(const char* path, host_file) {
    return remove_file(path);
}

bool remove_file(const char* path) {
    const wchar_t* name = wide_path(path, 0);
    return (name != nullptr && DeleteFileW(name)) || failed();
}

namespace {

// Two seconds at most for a file another process holds open to be let go.
constexpr int RENAME_TRIES = 200;
constexpr DWORD RENAME_PAUSE_MS = 10;

}  // namespace

bool rename_file(const char* from, const char* to, bool replace) {
    const wchar_t* old_name = wide_path(from, 0);
    const wchar_t* new_name = wide_path(to, 1);
    if (old_name == nullptr || new_name == nullptr) {
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING an existing name fails the move itself, so nothing can
    // be overwritten between a check and the rename; with it, a link is replaced, not followed.
    // Windows refuses the move while any process holds either file open, if only for a moment
    // (another run looking at the name, a virus scanner): it is tried again for a while.
    for (int tries = 1;; ++tries) {
        if (MoveFileExW(old_name, new_name, replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
            return true;
        }
        DWORD error = GetLastError();
        bool held_open = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!held_open || tries == RENAME_TRIES || names_a_directory(new_name)) {
            return failed_with(error);
        }
        Sleep(RENAME_PAUSE_MS);
    }
}

namespace {

bool is_missing_error(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
           error == ERROR_BAD_NET_NAME || error == ERROR_INVALID_DRIVE;
}

// Windows says "path not found" alike for a folder that is missing and for a file where a
// folder should be; POSIX tells them apart (ENOENT, ENOTDIR), and so does this, from the
// nearest part of the path that exists.
bool file_on_the_way(const wchar_t* name) {
    wchar_t* prefix = wide_paths[1];
    size_t length = std::wcslen(name);
    if (length >= WIDE_PATH_SIZE) {
        return false;
    }
    std::wmemcpy(prefix, name, length + 1);
    while (length > 0) {
        while (length > 0 && prefix[length - 1] != L'/' && prefix[length - 1] != L'\\') {
            --length;
        }
        while (length > 0 && (prefix[length - 1] == L'/' || prefix[length - 1] == L'\\')) {
            --length;
        }
        if (length == 0 || prefix[length - 1] == L':') {
            return false;
        }
        prefix[length] = L'\0';
        DWORD attributes = GetFileAttributesW(prefix);
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        }
    }
    return false;
}

bool name_lookup_failed(const wchar_t* name, name_kind* kind) {
    DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND && file_on_the_way(name)) {
        return failed_with(ERROR_DIRECTORY);
    }
    if (is_missing_error(error)) {
        *kind = name_kind::MISSING;
        return true;
    }
    return failed_with(error);
}

}  // namespace

bool absolute_path(const char* path, char* buffer, size_t size) {
    const wchar_t* name = wide_path(path, 0);
    if (name == nullptr) {
        return false;
    }
    DWORD length = GetFullPathNameW(name, WIDE_PATH_SIZE, wide_paths[1], nullptr);
    if (length == 0 || length >= WIDE_PATH_SIZE) {
        return length == 0 ? failed() : failed_with(ERROR_FILENAME_EXCED_RANGE);
    }
    int written = WideCharToMultiByte(CP_UTF8, 0, wide_paths[1], -1, buffer, static_cast<int>(size),
                                      nullptr, nullptr);
    return written > 0 || failed_with(ERROR_FILENAME_EXCED_RANGE);
}

bool get_name_kind(const char* path, bool follow_link, name_kind* kind) {
    const wchar_t* name = wide_path(path, 0);
    if (name == nullptr) {
        return false;
    }
    if (!follow_link) {
        // The attributes of the name itself: a link, a junction or any other reparse point is
        // reported as one, never looked through.
        DWORD attributes = GetFileAttributesW(name);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return name_lookup_failed(name, kind);
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            *kind = name_kind::SYMBOLIC_LINK;
            return true;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            *kind = name_kind::DIRECTORY;
            return true;
        }
    }
    // Opened for no access at all, through any links, to learn what it is.
    HANDLE handle = CreateFileW(name, 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return name_lookup_failed(name, kind);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (is_device(handle) || !GetFileInformationByHandle(handle, &info)) {
        *kind = name_kind::OTHER;
    } else {
        *kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? name_kind::DIRECTORY
                                                                   : name_kind::REGULAR;
    }
    CloseHandle(handle);
    return true;
}

bool host_name_is_special(const char* name) {
    size_t length = std::strlen(name);
    if (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ')) {
        return true;
    }
    // The device names are reserved with any extension, and in any case.
    size_t stem = std::strcspn(name, ".");
    while (stem > 0 && name[stem - 1] == ' ') {
        --stem;
    }
    char upper[8] = {};
    if (stem >= sizeof upper) {
        return false;
    }
    for (size_t i = 0; i < stem; ++i) {
        char c = name[i];
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    constexpr const char* DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : DEVICES) {
        if (std::strcmp(upper, device) == 0) {
            return true;
        }
    }
    bool numbered_port =
        stem == 4 && (std::strncmp(upper, "COM", 3) == 0 || std::strncmp(upper, "LPT", 3) == 0);
    return numbered_port && upper[3] >= '1' && upper[3] <= '9';
}

uint32_t process_number() {
    return static_cast<uint32_t>(GetCurrentProcessId());
}

bool lock_file(host_file file, lock_kind kind) {
    // The whole file and all it may grow to, from byte 0.
    OVERLAPPED whole{};
    DWORD flags = kind == lock_kind::EXCLUSIVE ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (LockFileEx(handle_of(file), flags, 0, MAXDWORD, MAXDWORD, &whole)) {
        return true;
    }
    DWORD error = GetLastError();
    // The file system keeps no locks, or the file is a device: a run goes on as it would have
    // without them.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
        error == ERROR_CALL_NOT_IMPLEMENTED || is_device(handle_of(file))) {
        return true;
    }
    // A folder takes no lock on Windows; it holds no image either, as its read says on POSIX.
    if (is_directory(handle_of(file))) {
        return failed_with(ERROR_IS_A_DIRECTORY);
    }
    return failed_with(error);
}

host_file standard_input() {
    return file_of(GetStdHandle(STD_INPUT_HANDLE));
}

host_file standard_output() {
    return file_of(GetStdHandle(STD_OUTPUT_HANDLE));
}

bool standard_output_was_closed() {
    return output_was_closed;
}

// The single key of the formatter's prompt.
namespace {

constexpr int CTRL_C_KEY = 3;

// _getch clears the console's input mode while it waits; Ctrl-Break then ends the run in the
// middle, so the mode is put back from the handler, read on the handler's own thread.
HANDLE prompt_console = nullptr;
DWORD prompt_console_mode = 0;

BOOL WINAPI restore_input_mode(DWORD) {
    SetConsoleMode(prompt_console, prompt_console_mode);
    return FALSE;
}

// Ctrl-C at the prompt keeps its usual meaning: with the console's own handling of it off,
// _getch hands it over as a key, so the run sends the event on to the processes that share the
// console (the shell, make) as the key would have, and ends as Ctrl-C ends a program.
[[noreturn]] void end_as_interrupted() {
    SetConsoleCtrlHandler(nullptr, TRUE);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    restore_code_page();
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

int read_one_byte(HANDLE input) {
    unsigned char key = 0;
    DWORD got = 0;
    if (ReadFile(input, &key, 1, &got, nullptr) && got == 1) {
        return key;
    }
    return -1;
}

}  // namespace

int prompt_for_key(const char* prompt_line) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) {
        show_prompt(prompt_line);
        return read_one_byte(input);
    }
    // Keys typed early wait in the console's buffer, unechoed, until _getch takes one.
    show_prompt(prompt_line);
    prompt_console = input;
    prompt_console_mode = mode;
    SetConsoleCtrlHandler(restore_input_mode, TRUE);
    int key = _getch();
    SetConsoleCtrlHandler(restore_input_mode, FALSE);
    if (key == CTRL_C_KEY) {
        end_as_interrupted();
    }
    return key;
}

namespace {

// The last component of a program's path, without ".exe", in lower case as the family's own
// messages name it.
void program_name_of(const char* path, char* name, size_t size) {
    const char* start = path;
    for (const char* c = path; *c; ++c) {
        if (*c == '/' || *c == '\\' || *c == ':') {
            start = c + 1;
        }
    }
    size_t length = std::strlen(start);
    if (length > 4 && _stricmp(start + length - 4, ".exe") == 0) {
        length -= 4;
    }
    if (length >= size) {
        length = size - 1;
    }
    for (size_t i = 0; i < length; ++i) {
        char c = start[i];
        name[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    name[length] = '\0';
}

}  // namespace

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
    // line of the program does, however it was started (C:\tools\DSKLS.EXE included).
    char* typed_name = argv[0];
    char program_name[64];
    program_name_of(typed_name, program_name, sizeof program_name);
    argv[0] = program_name;
    int found = getopt_long(argc, argv, short_options, options, nullptr);
    argv[0] = typed_name;
    *argument = optarg;
    *position = optind;
    return found;
}

namespace {

HANDLE folder_handle(host_folder folder) {
    return reinterpret_cast<HANDLE>(folder);
}

// The folder's own path, as the handle has it now, and `name` in it, in UTF-8: the names of a
// folder are worked on by path here, and the handle keeps that path the folder's.
bool path_in(host_folder folder, const char* name, char* path, size_t room) {
    wchar_t* wide = new wchar_t[WIDE_PATH_SIZE];
    DWORD length = GetFinalPathNameByHandleW(folder_handle(folder), wide, WIDE_PATH_SIZE,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    bool made = false;
    if (length == 0) {
        failed();
    } else if (length >= WIDE_PATH_SIZE) {
        failed_with(ERROR_FILENAME_EXCED_RANGE);
    } else {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, path, static_cast<int>(room), nullptr,
                                        nullptr);
        size_t used = bytes > 0 ? static_cast<size_t>(bytes) - 1 : 0;
        size_t name_length = std::strlen(name);
        if (bytes == 0 || used + 1 + name_length + 1 > room) {
            failed_with(ERROR_FILENAME_EXCED_RANGE);
        } else {
            path[used] = '\\';
            std::memcpy(path + used + 1, name, name_length + 1);
            made = true;
        }
    }
    delete[] wide;
    return made;
}

// Room for a path of the longest UTF-16 length in UTF-8.
constexpr size_t FOLDER_PATH_ROOM = 3 * WIDE_PATH_SIZE;

// A path in a folder for the length of one call.
class folder_path {
  public:
    folder_path(host_folder folder, const char* name)
        : path_(new char[FOLDER_PATH_ROOM]),
          made_(path_in(folder, name, path_, FOLDER_PATH_ROOM)) {}
    ~folder_path() { delete[] path_; }
    folder_path(const folder_path&) = delete;
    folder_path& operator=(const folder_path&) = delete;
    const char* get() const { return made_ ? path_ : nullptr; }

  private:
    char* path_;
    bool made_;
};

}  // namespace

host_folder open_folder(const char* path) {
    const wchar_t* name = wide_path(path, 0);
    if (name == nullptr) {
        return NO_FOLDER;
    }
    // Read access and no FILE_SHARE_DELETE: while this run holds the handle, nobody can rename
    // or remove the folder, so the path it has stays the folder's.
    HANDLE handle =
        CreateFileW(name, FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failed();
        return NO_FOLDER;
    }
    if (!is_directory(handle)) {
        CloseHandle(handle);
        failed_with(ERROR_DIRECTORY);
        return NO_FOLDER;
    }
    return reinterpret_cast<host_folder>(handle);
}

bool close_folder(host_folder folder) {
    return CloseHandle(folder_handle(folder)) || failed();
}

bool get_name_kind_in(host_folder folder, const char* name, name_kind* kind) {
    folder_path path(folder, name);
    return path.get() != nullptr && get_name_kind(path.get(), false, kind);
}

bool name_in_folder_is_file(host_folder folder, const char* name, host_file file) {
    folder_path path(folder, name);
    return path.get() != nullptr && path_names_file(path.get(), file);
}

host_file create_new_file_in(host_folder folder, const char* name) {
    folder_path path(folder, name);
    return path.get() != nullptr ? create_new_file(path.get()) : NO_FILE;
}

bool remove_file_in(host_folder folder, const char* name) {
    folder_path path(folder, name);
    return path.get() != nullptr && remove_file(path.get());
}

bool rename_file_in(host_folder folder, const char* from, const char* to, bool replace) {
    folder_path old_path(folder, from);
    folder_path new_path(folder, to);
    return old_path.get() != nullptr && new_path.get() != nullptr &&
           rename_file(old_path.get(), new_path.get(), replace);
}

}  // namespace odi
