// Every program's run, called twice in this process, says and writes what a process of its own
// does: no state outlives a run.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "checker/image_check.h"
#include "eraser/file_eraser.h"
#include "extractor/file_extractor.h"
#include "formatter/formatter.h"
#include "image_compare.h"
#include "image_format/image_format.h"
#include "lister/file_lister.h"
#include "program_runner.h"
#include "writer/file_writer.h"

using namespace odi;

namespace {

using program_run = int (*)(int, char**);

// Runs `run` with argv {name, args...}, standard output and error sent to files.
run_result run_here(program_run run, const std::string& name, const std::vector<std::string>& args,
                    const temp_dir& dir) {
    // The arguments are copied because a program's run takes writable char pointers. `argv` points
    // into these strings, so `words` must stay unchanged until the run is over.
    std::vector<std::string> words = {name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // As for a real main, a null pointer follows the last argument; it is not part of the count
    // passed to the run.
    argv.push_back(nullptr);

    const std::string out_path = dir / ".out";
    const std::string err_path = dir / ".err";
    // Text still buffered from before, such as gtest's own, would otherwise be written into the
    // capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    // These duplicates are the only way back to the real streams once descriptors 1 and 2 are
    // replaced.
    int saved_out = dup(STDOUT_FILENO);
    int saved_err = dup(STDERR_FILENO);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Descriptors 1 and 2 now hold the files open, so the first descriptors are no longer needed.
    close(out);
    close(err);

    run_result result;
    result.status = run(static_cast<int>(words.size()), argv.data());

    // This has to come before the streams are switched back: output still in the stdio buffers
    // would go to the real streams and be missing from the result.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    bytes said = read_file(out_path);
    bytes complained = read_file(err_path);
    result.output.assign(said.begin(), said.end());
    result.errors.assign(complained.begin(), complained.end());
    // The capture files share the directory with the programs' own files, so they are cleared away
    // before the next run.
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return result;
}

// One command line to be run both ways: `run` is called in this process, while `name` picks the
// built program and also serves as argv[0]. `args` is a function because the paths depend on a
// temporary directory that is created later, one for each case.
struct program_case {
    const char* why;
    program_run run;
    const char* name;
    std::function<std::vector<std::string>(const temp_dir&)> args;
    // A file the run writes besides the image (dskget's), compared too.
    const char* written = nullptr;
};

// The separate process supplies the expected status, output, errors and files, and both calls in
// this process are held against them. Failing command lines are among the cases, since an early
// exit from a run could also leave something behind.
TEST(InProcess, EveryRunTwiceInOneProcessIsARunOfItsOwn) {
    const std::vector<program_case> cases = {
        {"dsk_init", run_dsk_init, "dsk_init",
         [](const temp_dir& d) {
             return std::vector<std::string>{d / "disk.odi", d / "sys.bin"};
         }},
        {"dsk_init with a wrong count", run_dsk_init, "dsk_init",
         [](const temp_dir& d) { return std::vector<std::string>{d / "disk.odi"}; }},
        {"dskput", run_dskput, "dskput",
         [](const temp_dir& d) {
             return std::vector<std::string>{d / "text.txt", d / "disk.odi"};
         }},
        {"dskput of a missing file", run_dskput, "dskput",
         [](const temp_dir& d) {
             return std::vector<std::string>{d / "none.txt", d / "disk.odi"};
         }},
        {"dskls -l", run_dskls, "dskls",
         [](const temp_dir& d) {
             return std::vector<std::string>{"-l", d / "disk.odi"};
         }},
        {"dskls with a pattern that matches nothing", run_dskls, "dskls",
         [](const temp_dir& d) {
             return std::vector<std::string>{d / "disk.odi", "*.txt", "none.*"};
         }},
        {"dskls with an unknown option", run_dskls, "dskls",
         [](const temp_dir& d) {
             return std::vector<std::string>{"-x", d / "disk.odi"};
         }},
        {"dskget -f", run_dskget, "dskget",
         [](const temp_dir& d) {
             // The file is extracted into the test directory, where prepare has removed the host's
             // copy of the same name, so what is read back can only come from this run.
             return std::vector<std::string>{"-f", "-C", d.path().string(), d / "disk.odi"};
         },
         "old.bin"},
        {"dskget -c -t", run_dskget, "dskget",
         [](const temp_dir& d) {
             return std::vector<std::string>{"-c", "-t", d / "disk.odi", "old.bin"};
         }},
        {"dskrm", run_dskrm, "dskrm",
         [](const temp_dir& d) {
             return std::vector<std::string>{d / "disk.odi", "old.bin"};
         }},
        {"dskrm -f of nothing", run_dskrm, "dskrm",
         [](const temp_dir& d) {
             return std::vector<std::string>{"-f", d / "disk.odi", "x"};
         }},
        {"dskcheck", run_dskcheck, "dskcheck",
         [](const temp_dir& d) { return std::vector<std::string>{d / "disk.odi"}; }},
        {"dskcheck --version", run_dskcheck, "dskcheck",
         [](const temp_dir&) { return std::vector<std::string>{"--version"}; }},
    };
    for (const program_case& c : cases) {
        SCOPED_TRACE(c.why);
        // The same starting files for the process and for each of the two runs here.
        temp_dir dir;
        // Several of the runs change the image, so it is formatted anew each time; otherwise a
        // second dskrm, for example, would no longer find old.bin.
        auto prepare = [&] {
            write_file(dir / "sys.bin", system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
            format_image(dir, dir / "disk.odi");
            write_file(dir / "old.bin", bytes(3000, 'o'));
            write_file(dir / "text.txt", bytes(5000, 't'));
            ASSERT_EQ(run_dskput({dir / "old.bin", dir / "disk.odi"}).status, 0);
            // From here on old.bin exists only inside the image. This also clears the copy that an
            // earlier dskget run extracted.
            std::remove((dir / "old.bin").c_str());
        };
        prepare();
        // Built once and used for all three runs, so that paths quoted in messages are the same in
        // each.
        std::vector<std::string> args = c.args(dir);
        run_result alone = run_tool(c.name, args);
        // The results of the process are read now because the next prepare overwrites the image
        // and removes the extracted file.
        bytes image_alone = read_file(dir / "disk.odi");
        bytes written_alone = c.written ? read_file(dir / c.written) : bytes{};
        // The first round shows that a call behaves like a process; the second would show anything
        // the first left in static variables, such as option parsing or counters.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE("run " + std::to_string(round) + " in this process");
            prepare();
            run_result here = run_here(c.run, c.name, args, dir);
            EXPECT_EQ(here.status, alone.status);
            EXPECT_EQ(here.output, alone.output);
            EXPECT_EQ(here.errors, alone.errors);
            // Checked for the listing and failing runs too, which must leave the image just as the
            // process left it.
            EXPECT_TRUE(same_image(read_file(dir / "disk.odi"), image_alone));
            if (c.written) {
                EXPECT_TRUE(same_file_bytes(read_file(dir / c.written), written_alone));
            }
        }
    }
}

}  // namespace
