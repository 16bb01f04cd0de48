// Runs the built programs as a user would: real files in a temporary directory, standard output
// captured, exit status reported.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

struct run_result {
    int status = -1;      // exit status, or -1 when the process died of a signal
    int term_signal = 0;  // the signal that ended it
    std::string output;   // standard output
    std::string errors;   // standard error
};

struct run_options {
    std::optional<std::string> input;       // standard input; /dev/null when absent
    std::filesystem::path directory;        // working directory; inherited when empty
    std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    // With file_size_limit: SIGXFSZ left at its default action (which kills), as a shell's
    // `ulimit -f` leaves it.
    bool default_file_size_signal = false;
};

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options = {});

// Any program of the family by its name ("dskls"), from the build's programs folder.
inline run_result run_tool(const std::string& name, const std::vector<std::string>& args,
                           const run_options& options = {}) {
    return run_program(std::string(PROGRAMS_DIR) + "/" + name, args, options);
}

inline run_result run_dsk_init(const std::vector<std::string>& args,
                               const run_options& options = {}) {
    return run_program(DSK_INIT_PATH, args, options);
}

inline run_result run_dskput(const std::vector<std::string>& args,
                             const run_options& options = {}) {
    return run_program(DSKPUT_PATH, args, options);
}

// Whether the programs under test are the Windows build's (PROGRAMS_DIR then holds scripts that
// run each .exe under wine). Cases that need a Linux-only feature (a FIFO, /dev/stdin, strace,
// SIGXFSZ) skip there:
//     if (testing_windows_programs()) GTEST_SKIP() << "why";
bool testing_windows_programs();

// For a row of a table that needs a Linux-only feature: true, after saying in the test's output
// which row is skipped and why, when the programs under test are the Windows build's.
bool linux_only_row(const std::string& row, const char* reason);

// The line end that the programs under test write into host text files (dskget -t): their
// host's HOST_LINE_END.
std::string programs_line_end();

// The reason a program gives for a write past a file-size limit: wine, which the limit stops,
// reports it to a Windows program as a device's failure.
std::string file_size_limit_reason();

// A program of this build for Linux, whatever the programs under test are: the two hosts'
// results are compared with it.
run_result run_linux_tool(const std::string& name, const std::vector<std::string>& args,
                          const run_options& options = {});

// A fresh directory, removed with everything in it at the end of the test.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& contents);
bool file_exists(const std::string& path);

// A system area of `size` bytes starting with `first_byte`, the rest a recognisable pattern.
bytes system_file_bytes(size_t size, uint8_t first_byte);

// What dsk_init makes from the first 20,480 bytes of `system`.
bytes formatted_image(const bytes& system);

// Makes `image` with dsk_init from a generated system file; returns the image's bytes.
bytes format_image(const temp_dir& dir, const std::string& image);

// Standard output of a run that stops after the banner.
std::string dsk_init_banner();
std::string dskput_banner();
