// One system call at a time made to fail (strace's fault injection), for every call of each kind
// that a run makes: on EIO the run ends with its message and status 13 and the image as it was,
// or completes as if nothing had failed; on EINTR it completes. Never a half result either way.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "image_compare.h"
#include "image_format/image_format.h"
#include "program_runner.h"
#include "raw_entry.h"

using namespace odi;

namespace {

const std::string STRACE = "/usr/bin/strace";

bool have_strace() {
    return run_program("/bin/sh", {"-c", "command -v " + STRACE}).status == 0;
}

struct program_call {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path directory;
};

run_result run_traced(const program_call& call, const std::vector<std::string>& strace_args,
                      const std::string& trace_file) {
    // LeakSanitizer cannot work under a tracer; the sanitized build's other checks still run.
    std::vector<std::string> args = {"-f",       "-qq", "-o",
                                     trace_file, "-E",  "ASAN_OPTIONS=detect_leaks=0"};
    args.insert(args.end(), strace_args.begin(), strace_args.end());
    args.push_back(call.program);
    args.insert(args.end(), call.args.begin(), call.args.end());
    return run_program(STRACE, args, {.directory = call.directory});
}

// A call's place in its kind's count, as strace's when= numbers it.
struct numbered_call {
    std::string syscall;
    int number;
};

// The calls of `syscalls` (a name or a %class) that the program makes itself. The dynamic
// loader's come first and are left out: the program's own begin with start_program's look at
// descriptor 0.
std::vector<numbered_call> own_calls(const program_call& call, const std::string& syscalls,
                                     const std::string& trace_file) {
    run_traced(call, {"-e", "trace=fcntl," + syscalls}, trace_file);
    std::ifstream trace(trace_file);
    std::map<std::string, int> counts;
    std::vector<numbered_call> calls;
    bool started = false;
    for (std::string line; std::getline(trace, line);) {
        line.erase(0, line.find_first_not_of("0123456789 "));  // the process number
        std::string name = line.substr(0, line.find('('));
        started = started || line.rfind("fcntl(0, F_GETFD)", 0) == 0;
        if (name == "fcntl" && syscalls.find("fcntl") == std::string::npos) {
            continue;
        }
        int number = ++counts[name];
        if (started) {
            calls.push_back({name, number});
        }
    }
    return calls;
}

// A run's image as it must be after a failure: `before` in every byte but those of blocks its
// directory leaves free, which `after` may have written. So a comparison names any change to
// the system area, the directory, a used block or the length.
bytes kept_image(const bytes& before, const bytes& after) {
    bytes kept = before;
    std::vector<bool> used(BLOCK_COUNT, false);
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        const uint8_t* entry = before.data() + SYSTEM_AREA_SIZE + index * DIR_ENTRY_SIZE;
        for (uint32_t slot = 0; entry_in_use(entry) && slot < BLOCKS_PER_ENTRY; ++slot) {
            if (entry_block(entry, slot) < BLOCK_COUNT) {
                used[entry_block(entry, slot)] = true;
            }
        }
    }
    for (uint16_t block = FIRST_DATA_BLOCK; block < BLOCK_COUNT; ++block) {
        size_t begin = block_offset(block);
        size_t end = std::min<size_t>({begin + BLOCK_SIZE, before.size(), after.size()});
        if (!used[block] && begin < end) {
            std::copy(after.begin() + begin, after.begin() + end, kept.begin() + begin);
        }
    }
    return kept;
}

// One row: a kind of call, the error it is made to return, and the messages a run may end with
// then. A row without messages must complete: an interrupted call is simply made again.
struct fault_row {
    std::string syscalls;
    std::string error;
    std::vector<std::string> messages;
};

// What one fixture expects: the files laid out before each run, the program's call, what a run
// without faults leaves, and how a failed run must leave the image.
struct fault_fixture {
    temp_dir dir;
    std::string image_name = "disk.odi";
    program_call call;
    std::string banner;
    virtual ~fault_fixture() = default;
    virtual void lay_out() = 0;
    // Checks a run in which one call of `row` failed; `reference` is the run without faults.
    virtual void check(const run_result& faulty, const run_result& reference,
                       const bytes& reference_image, const fault_row& row) = 0;
    std::string image_path() const { return dir / image_name; }
};

bool ends_with_one_of(const std::string& output, const std::string& banner,
                      const std::vector<std::string>& messages) {
    for (const std::string& message : messages) {
        if (output.size() >= message.size() + 1 && output.rfind(banner, 0) == 0 &&
            output.compare(output.size() - message.size() - 1, std::string::npos, message + "\n") ==
                0) {
            return true;
        }
    }
    return false;
}

void run_fault_table(fault_fixture& fixture, const std::vector<fault_row>& rows) {
    if (!have_strace()) {
        GTEST_SKIP() << STRACE << " is not installed: no faults can be injected";
    }
    if (testing_windows_programs()) {
        GTEST_SKIP() << "strace would fail wine's own calls, not the program's";
    }
    const std::string trace = fixture.dir / "trace";
    fixture.lay_out();
    run_result reference = run_traced(fixture.call, {"-e", "trace=none"}, "/dev/null");
    bytes reference_image =
        file_exists(fixture.image_path()) ? read_file(fixture.image_path()) : bytes{};
    for (const fault_row& row : rows) {
        fixture.lay_out();
        std::vector<numbered_call> calls = own_calls(fixture.call, row.syscalls, trace);
        // A run that fails by itself may end before some kinds of call.
        EXPECT_TRUE(!calls.empty() || reference.status != 0)
            << "the run makes no call of " << row.syscalls;
        for (const numbered_call& call : calls) {
            SCOPED_TRACE(call.syscall + " number " + std::to_string(call.number) + ", " +
                         row.error);
            fixture.lay_out();
            run_result faulty = run_traced(fixture.call,
                                           {"-e", "trace=" + call.syscall, "-e",
                                            "inject=" + call.syscall + ":error=" + row.error +
                                                ":when=" + std::to_string(call.number)},
                                           "/dev/null");
            fixture.check(faulty, reference, reference_image, row);
        }
    }
}

bytes pattern_bytes(size_t size, uint8_t seed) {
    bytes contents(size);
    for (size_t i = 0; i < size; ++i) {
        contents[i] = static_cast<uint8_t>(seed + i * 29 + i / 509);
    }
    return contents;
}

// dskput puts a 150,000-byte source onto an image with two old files over scattered blocks,
// which ends after block 9: the run reads the source in three chunks, writes its blocks in
// several runs and lengthens the image.
struct dskput_fixture : fault_fixture {
    bytes image;
    std::string source;
    // `source` named old.dat replaces the two old chains of that name.
    explicit dskput_fixture(uint32_t used_entries, std::string source_name = "source.bin")
        : source(std::move(source_name)) {
        image = formatted_image(system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
        image.resize(block_offset(10));
        const std::vector<std::vector<uint16_t>> old_files = {{2, 3, 5}, {4, 7}};
        for (uint32_t index = 0; index < used_entries; ++index) {
            fixture_entry entry{index,
                                USED_STATUS,
                                index < 2 ? "OLD     DAT" : "EMPTY      ",
                                static_cast<uint8_t>(index < 2 ? 0 : index),
                                0,
                                0,
                                0,
                                {}};
            for (size_t slot = 0; index < 2 && slot < old_files[index].size(); ++slot) {
                uint16_t block = old_files[index][slot];
                entry.blocks.push_back(block);
                std::fill_n(image.begin() + block_offset(block), BLOCK_SIZE, 0x30 + block);
                entry.records = static_cast<uint8_t>(entry.records + 16);
            }
            set_entry(image, entry);
        }
        call = {DSKPUT_PATH, {source, image_name}, dir.path()};
        banner = dskput_banner();
    }
    void lay_out() override {
        write_file(dir / source, pattern_bytes(150000, 3));
        write_file(image_path(), image);
    }
    void check(const run_result& faulty, const run_result& reference, const bytes& reference_image,
               const fault_row& row) override {
        bytes after = read_file(image_path());
        if (faulty.status == 0 && reference.status == 0) {
            EXPECT_TRUE(same_image(after, reference_image));
            // Only a failed write of the banner itself may lose it.
            EXPECT_TRUE(faulty.output == banner || row.syscalls == "write") << faulty.output;
            return;
        }
        EXPECT_EQ(faulty.status, 13) << faulty.output << faulty.errors;
        std::vector<std::string> messages = row.messages;
        messages.push_back("Disk full !\a");  // the fixture's own failure
        // A failed write of the messages loses them.
        EXPECT_TRUE(row.syscalls == "write" ||
                    ends_with_one_of(faulty.output, banner,
                                     reference.status == 0 ? row.messages : messages))
            << faulty.output;
        EXPECT_TRUE(same_image(after, kept_image(image, after)));
    }
};

// No ftruncate row: dskput truncates only to undo a failed run, and a failure of that last
// resort on top of the first cannot be mended.
const std::vector<fault_row> DSKPUT_ROWS = {
    {"read", "EIO", {"source.bin file read error !"}},
    {"write", "EIO", {}},
    {"pread64", "EIO", {"disk.odi image read error !"}},
    {"pwrite64", "EIO", {"disk.odi image write error !"}},
    {"%fstat", "EIO", {"disk.odi image read error !", "disk.odi image open error !"}},
    {"close", "EIO", {"disk.odi image write error !"}},
    {"openat", "EIO", {"source.bin file open error !", "disk.odi image open error !"}},
    {"flock", "EIO", {"disk.odi image open error !"}},
    {"fcntl",
     "EIO",
     {"source.bin file open error !", "disk.odi image open error !",
      "disk.odi image write error !"}},
    {"read", "EINTR", {}},
    {"pread64", "EINTR", {}},
    {"pwrite64", "EINTR", {}},
    {"close", "EINTR", {}},
    {"flock", "EINTR", {}},
    {"openat", "EINTR", {}},
};

TEST(FaultInjection, DskputRunThatWouldSucceed) {
    dskput_fixture fixture(2);
    run_fault_table(fixture, DSKPUT_ROWS);
}

// A failed or killed run that would replace a file leaves the old copy whole.
TEST(FaultInjection, DskputRunThatReplacesAFile) {
    dskput_fixture fixture(2, "old.dat");
    std::vector<fault_row> rows = DSKPUT_ROWS;
    for (fault_row& row : rows) {
        for (std::string& message : row.messages) {
            if (message == "source.bin file read error !" ||
                message == "source.bin file open error !") {
                message.replace(0, std::string("source.bin").size(), "old.dat");
            }
        }
    }
    run_fault_table(fixture, rows);
}

// Only five entries are free: the run writes its first chunk, lengthening the image, and then
// ends "Disk full !". A second failure, in the undo itself, must not keep the longer image.
TEST(FaultInjection, DskputRunThatFailsByItself) {
    dskput_fixture fixture(DIR_ENTRIES - 5);
    run_fault_table(fixture, DSKPUT_ROWS);
}

// dsk_init over an old file: a failed run leaves it as it was, when the failure comes before
// it is emptied, or removes it; never a half image.
struct dsk_init_fixture : fault_fixture {
    bytes old_image = pattern_bytes(50000, 0x42);
    bytes system = system_file_bytes(SYSTEM_AREA_SIZE, 0xC3);
    dsk_init_fixture() {
        call = {DSK_INIT_PATH, {image_name, "system.bin"}, dir.path()};
        banner = dsk_init_banner();
    }
    void lay_out() override {
        write_file(dir / "system.bin", system);
        write_file(image_path(), old_image);
    }
    void check(const run_result& faulty, const run_result&, const bytes&,
               const fault_row& row) override {
        if (faulty.status == 0) {
            EXPECT_TRUE(same_image(read_file(image_path()), formatted_image(system)));
            EXPECT_TRUE(row.syscalls == "write" ||
                        faulty.output == banner + "formatting...\nWritting system\nDone.\n")
                << faulty.output;
            return;
        }
        EXPECT_EQ(faulty.status, 13) << faulty.output << faulty.errors;
        EXPECT_TRUE(ends_with_one_of(faulty.output, banner, row.messages)) << faulty.output;
        if (file_exists(image_path())) {
            EXPECT_TRUE(same_image(read_file(image_path()), old_image));
        }
    }
};

TEST(FaultInjection, DskInitRun) {
    dsk_init_fixture fixture;
    run_fault_table(
        fixture,
        {
            {"read", "EIO", {"system.bin wrong size - expect 20480, read -1 !"}},
            {"write", "EIO", {}},
            {"pwrite64", "EIO", {"disk.odi write error !"}},
            {"ftruncate", "EIO", {"disk.odi write error !"}},
            {"%fstat", "EIO", {"disk.odi create error !"}},
            {"close", "EIO", {"disk.odi write error !"}},
            {"openat", "EIO", {"system.bin open error !", "disk.odi create error !"}},
            {"flock", "EIO", {"disk.odi create error !"}},
            {"fcntl",
             "EIO",
             {"system.bin open error !", "disk.odi create error !", "disk.odi write error !"}},
            {"read", "EINTR", {}},
            {"pwrite64", "EINTR", {}},
            {"ftruncate", "EINTR", {}},
            {"close", "EINTR", {}},
            {"flock", "EINTR", {}},
            {"openat", "EINTR", {}},
        });
}

}  // namespace
