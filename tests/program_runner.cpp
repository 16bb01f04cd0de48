/*
 * Runs a program in a child process and gathers its exit status, signal, standard output and
 * standard error into a run_result, with helpers to prepare and read the files such a run uses.
 * The wrappers for single programs all end in run_program, which does the fork, redirection and
 * wait. A test usually creates a temp_dir, fills it through write_file or format_image, runs
 * programs there and compares bytes from read_file. The temp_dir must outlive those runs, since
 * its destructor deletes the tree.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

#include "image_format/image_format.h"

using namespace odi;

namespace {

std::string slurp(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// The child wrote through a duplicate of this descriptor, which shares one file offset, so the
// offset stands at the end of the output and must be rewound before reading. Closing the file also
// deletes it, so each capture can be read only once.
std::string temp_file_text(FILE* file) {
    std::fflush(file);
    lseek(fileno(file), 0, SEEK_SET);
    std::string text = slurp(fileno(file));
    std::fclose(file);
    return text;
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const run_options& options) {
    // Output goes to unlinked files, so no pipe can fill up while the child waits for input.
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    FILE* in = std::tmpfile();
    if (!out || !err || !in) {
        throw std::runtime_error("tmpfile failed");
    }
    // The rewind matters because the child inherits this offset: without it the child would see
    // end of file at once.
    if (options.input) {
        std::fwrite(options.input->data(), 1, options.input->size(), in);
        std::fflush(in);
        lseek(fileno(in), 0, SEEK_SET);
    }

    // These pointers borrow from program and args, which stay alive until the child has been
    // waited for.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        int input = options.input ? fileno(in) : open("/dev/null", O_RDONLY);
        dup2(input, STDIN_FILENO);
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        // This comes before execvp, so a relative program path containing a slash is looked up
        // from the new directory.
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
            _exit(127);
        }
        if (options.file_size_limit) {
            // An ignored signal stays ignored across exec, so an oversized write then fails with
            // an error instead of killing the program. The limit also covers the captured output,
            // which goes to regular files.
            std::signal(SIGXFSZ, options.default_file_size_signal ? SIG_DFL : SIG_IGN);
            struct rlimit limit = {*options.file_size_limit, *options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execvp(argv[0], argv.data());
        // Leaves without running exit handlers or flushing stdio buffers copied from the test
        // process.
        _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    std::fclose(in);

    run_result result;
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.term_signal = WTERMSIG(wait_status);
    }
    result.output = temp_file_text(out);
    result.errors = temp_file_text(err);
    return result;
}

bool testing_windows_programs() {
    return WINDOWS_PROGRAMS;
}

bool linux_only_row(const std::string& row, const char* reason) {
    if (!testing_windows_programs()) {
        return false;
    }
    std::printf("skipped for the Windows programs: %s: %s\n", row.c_str(), reason);
    return true;
}

std::string programs_line_end() {
    return testing_windows_programs() ? "\r\n" : "\n";
}

std::string file_size_limit_reason() {
    return testing_windows_programs() ? "Input/output error" : "File too large";
}

run_result run_linux_tool(const std::string& name, const std::vector<std::string>& args,
                          const run_options& options) {
    return run_program(std::string(LINUX_PROGRAMS_DIR) + "/" + name, args, options);
}

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "odi-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // Removing entries needs write and search permission on the directory, which a test may have
    // taken away. Errors go to `ignored` so that the destructor does not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool file_exists(const std::string& path) {
    return std::filesystem::exists(path);
}

bytes system_file_bytes(size_t size, uint8_t first_byte) {
    bytes contents(size);
    for (size_t i = 0; i < size; ++i) {
        // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 256 is 1792 + 1,
        // stored as 1, while i = 0 gives 0.
        contents[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    if (size > 0) {
        contents[0] = first_byte;
    }
    return contents;
}

bytes formatted_image(const bytes& system) {
    bytes image(IMAGE_SIZE, FREE_MARK);
    // `system` must hold at least SYSTEM_AREA_SIZE bytes; any beyond that are left out.
    std::copy(system.begin(), system.begin() + SYSTEM_AREA_SIZE, image.begin());
    return image;
}

bytes format_image(const temp_dir& dir, const std::string& image) {
    std::string system = dir / "system.bin";
    write_file(system, system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
    run_result result = run_dsk_init({image, system});
    // A failed run is recorded without stopping, so the image is still read.
    EXPECT_EQ(result.status, 0) << result.output;
    return read_file(image);
}

std::string dsk_init_banner() {
    return "Create empty .ODI (ORION DISK IMAGE) file\nodi-tools (c) 2026\n";
}

std::string dskput_banner() {
    return "Write DOS file to .ODI (ORION DISK IMAGE) file\nodi-tools (c) 2026\n";
}
