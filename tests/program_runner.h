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

// The path of a program of the family by its name ("dskls"): in the folder of the programs
// under test, with their suffix (".exe" for the Windows build).
std::string program_path(const std::string& name);

// The command that starts a program of the family: the launcher first when there is one.
std::vector<std::string> tool_command(const std::string& name);

// The same command as a shell would take it, each word quoted, for scripts around a run.
std::string shell_command(const std::string& name);

// Any program of the family by its name, as a user runs it: through the launcher (wine) when
// the programs under test are another host's.
run_result run_tool(const std::string& name, const std::vector<std::string>& args,
                    const run_options& options = {});

inline run_result run_dsk_init(const std::vector<std::string>& args,
                               const run_options& options = {}) {
    return run_tool("dsk_init", args, options);
}

inline run_result run_dskput(const std::vector<std::string>& args,
                             const run_options& options = {}) {
    return run_tool("dskput", args, options);
}

// Whether the programs under test are the Windows build's, run under wine. Cases that need a
// Linux-only feature (a pseudo-terminal, /dev/full, /dev/stdin, strace) skip there:
//     if (testing_windows_programs()) GTEST_SKIP() << "why";
bool testing_windows_programs();

// The line end the programs under test write into host text files (dskget -t): HOST_LINE_END
// of their host.
std::string programs_line_end();

// The same program of this build, for Linux, whatever the programs under test are: the two
// hosts' results are compared with it.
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
