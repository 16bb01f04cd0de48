// What every host's build must do alike: the Windows programs under wine make the same images,
// byte for byte, as the Linux programs from the same inputs, and on both hosts a name reaches
// a program as typed and opens as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "image_format/image_format.h"
#include "program_runner.h"

using namespace odi;

namespace {

// Where two images first differ, and what lies there.
std::string first_difference(const bytes& expected, const bytes& actual) {
    size_t common = std::min(expected.size(), actual.size());
    size_t offset = 0;
    while (offset < common && expected[offset] == actual[offset]) {
        ++offset;
    }
    if (offset == common && expected.size() == actual.size()) {
        return "";
    }
    char place[96];
    if (offset < SYSTEM_AREA_SIZE) {
        std::snprintf(place, sizeof place, "system area");
    } else if (offset < DIRECTORY_END) {
        uint32_t inside = static_cast<uint32_t>(offset - SYSTEM_AREA_SIZE);
        std::snprintf(place, sizeof place, "directory entry %u, byte %u", inside / DIR_ENTRY_SIZE,
                      inside % DIR_ENTRY_SIZE);
    } else {
        std::snprintf(place, sizeof place, "block %u",
                      static_cast<unsigned>((offset - SYSTEM_AREA_SIZE) / BLOCK_SIZE));
    }
    char text[192];
    std::snprintf(text, sizeof text, "first difference at offset %zu (%s); lengths %zu and %zu",
                  offset, place, expected.size(), actual.size());
    return text;
}

// `count` bytes that cycle through `pattern`.
bytes repeated(const std::string& pattern, size_t count) {
    bytes contents(count);
    for (size_t i = 0; i < count; ++i) {
        contents[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
    }
    return contents;
}

// A system file: its first byte, then the bytes a text-mode read would stop at or change.
bytes system_with(uint8_t first_byte, const std::string& pattern) {
    bytes contents = repeated(pattern, SYSTEM_AREA_SIZE + 100);
    contents[0] = first_byte;
    return contents;
}

struct source_file {
    std::string name;
    bytes contents;
};

struct image_inputs {
    const char* why;
    bytes system;
    std::optional<std::string> answer;  // to the prompt of a system file without 0xC3
    std::vector<source_file> sources;   // put in this order
};

struct run_record {
    std::string transcript;  // each run's status and output
    bytes image;
};

// dsk_init, then dskput of every source, in a fresh folder; names relative to it, so both
// hosts' programs see the same arguments and print the same messages.
run_record make_image(const image_inputs& inputs, bool linux_programs) {
    temp_dir dir;
    write_file(dir / "system.bin", inputs.system);
    for (const source_file& source : inputs.sources) {
        write_file(dir / source.name, source.contents);
    }
    auto run = [&](const std::string& name, const std::vector<std::string>& args,
                   const run_options& options) {
        return linux_programs ? run_linux_tool(name, args, options) : run_tool(name, args, options);
    };
    run_record record;
    auto note = [&](const run_result& result) {
        record.transcript += std::to_string(result.status) + ": " + result.output + result.errors;
    };
    note(run("dsk_init", {"disk.odi", "system.bin"},
             {.input = inputs.answer, .directory = dir.path()}));
    for (const source_file& source : inputs.sources) {
        note(run("dskput", {source.name, "disk.odi"}, {.directory = dir.path()}));
    }
    record.image = read_file(dir / "disk.odi");
    return record;
}

TEST(BothHosts, SameInputsGiveByteIdenticalImages) {
    if (!testing_windows_programs()) {
        GTEST_SKIP() << "the programs under test are this build's Linux programs: there is no "
                        "other host's build to compare them with";
    }
    const std::string mixed = std::string("\x1a\r\n\r\x1a\n\x00\xff\x1a\x1a", 10) + "text";
    const std::vector<image_inputs> cases = {
        {"end-of-file marks everywhere",
         system_with(0xC3, "\x1a"),
         std::nullopt,
         {{"ctrlz.bin", repeated("\x1a", 5000)},
          {"ONE.Z", repeated("\x1a", 1)},
          {"block.bin", repeated("\x1a", BLOCK_SIZE)}}},
        {"line ends of every kind",
         system_with(0xC3, "line\r\n"),
         std::nullopt,
         {{"crlf.txt", repeated("line\r\n", 6000)},
          {"lf.txt", repeated("\n", 3000)},
          {"cr.txt", repeated("\r", BLOCK_SIZE + 1)},
          {"lfcr.txt", repeated("\n\r", 999)}}},
        // A text-mode read of this system file stops after one byte.
        {"a mark right after the system signature",
         system_with(0xC3, "\x1a\r\n"),
         std::nullopt,
         {{"mixed.dat", repeated(mixed, 70000)},
          {"empty", {}},
          {"Mark.Mid", repeated("before\x1a"
                                "after\r\n",
                                300)},
          {"large.img", repeated(mixed + "\x01\x02", 600000)}}},
        {"a system file of marks that is confirmed from the input",
         system_with(0x1A, "\r\n\x1a"),
         "y",
         {{"tail.txt", repeated("\r\n\x1a", 16384)}}},
    };
    for (const image_inputs& inputs : cases) {
        SCOPED_TRACE(inputs.why);
        run_record on_linux = make_image(inputs, true);
        run_record on_windows = make_image(inputs, false);

        EXPECT_EQ(on_windows.transcript, on_linux.transcript);
        ASSERT_EQ(on_linux.image.size(), IMAGE_SIZE) << on_linux.transcript;
        EXPECT_EQ(first_difference(on_linux.image, on_windows.image), "");
    }
}

// Names with letters beyond ASCII (UTF-8 here) open as they are, and messages show them as
// typed; patterns and spaces reach the program unchanged, never expanded or split.
TEST(BothHosts, NamesReachTheProgramsAsTyped) {
    temp_dir dir;
    const std::string system = "система.bin";
    const std::string image = "disk ÄÖÜ é.odi";
    write_file(dir / system, system_file_bytes(SYSTEM_AREA_SIZE, 0xC3));
    write_file(dir / "a.txt", bytes(10, 'a'));
    write_file(dir / "b.txt", bytes(10, 'b'));

    run_result made = run_dsk_init({image, system}, {.directory = dir.path()});
    EXPECT_EQ(made.status, 0) << made.output;
    bytes fresh = read_file(dir / image);
    EXPECT_EQ(fresh.size(), IMAGE_SIZE);

    run_result missing = run_dsk_init({"другой.odi", "нет.bin"}, {.directory = dir.path()});
    EXPECT_EQ(missing.status, 13);
    EXPECT_EQ(missing.output, dsk_init_banner() + "нет.bin open error !\n");

    for (const char* typed : {"*.txt", "?.txt", "[ab].txt", "a.txt b.txt"}) {
        run_result put = run_dskput({typed, image}, {.directory = dir.path()});
        EXPECT_EQ(put.status, 13) << typed;
        EXPECT_EQ(put.output, dskput_banner() + typed + " file open error !\n");
    }
    EXPECT_TRUE(read_file(dir / image) == fresh);

    write_file(dir / "ünïcödé.txt", bytes(100, 'u'));
    // The name is cut at its first byte beyond ASCII, here its first: nothing is left of it.
    run_result put = run_dskput({"ünïcödé.txt", image}, {.directory = dir.path()});
    EXPECT_EQ(put.status, 13);
    EXPECT_EQ(put.output, dskput_banner() + "ünïcödé.txt bad file name !\n");
    write_file(dir / "aünï.txt", bytes(100, 'u'));
    put = run_dskput({"aünï.txt", image}, {.directory = dir.path()});
    EXPECT_EQ(put.status, 0) << put.output;
    bytes after = read_file(dir / image);
    EXPECT_EQ(std::string(after.begin() + SYSTEM_AREA_SIZE + NAME_OFFSET,
                          after.begin() + SYSTEM_AREA_SIZE + EXTENT_OFFSET),
              "A       TXT");
}

// Runs started together on one image wait for each other's locks: every file arrives whole.
TEST(BothHosts, RunsStartedTogetherLeaveEveryFile) {
    temp_dir dir;
    format_image(dir, dir / "disk.odi");
    constexpr int RUNS = 8;
    constexpr size_t SIZE = 3 * BLOCK_SIZE + 100;
    for (int k = 0; k < RUNS; ++k) {
        write_file(dir / ("file" + std::to_string(k) + ".bin"), bytes(SIZE, 'A' + k));
    }
    std::vector<std::thread> runs;
    int statuses[RUNS] = {};
    for (int k = 0; k < RUNS; ++k) {
        runs.emplace_back([&, k] {
            statuses[k] = run_dskput({"file" + std::to_string(k) + ".bin", "disk.odi"},
                                     {.directory = dir.path()})
                              .status;
        });
    }
    for (std::thread& run : runs) {
        run.join();
    }

    bytes after = read_file(dir / "disk.odi");
    ASSERT_EQ(after.size(), IMAGE_SIZE);
    bool found[RUNS] = {};
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        const uint8_t* entry = after.data() + SYSTEM_AREA_SIZE + index * DIR_ENTRY_SIZE;
        if (entry[STATUS_OFFSET] == FREE_MARK) {
            continue;
        }
        int k = entry[NAME_OFFSET + 4] - '0';
        ASSERT_TRUE(k >= 0 && k < RUNS && !found[k]) << "entry " << index;
        found[k] = true;
        SCOPED_TRACE("entry " + std::to_string(index));
        EXPECT_EQ(entry[RECORDS_OFFSET], (SIZE + RECORD_SIZE - 1) / RECORD_SIZE);
        for (uint32_t slot = 0; slot < 4; ++slot) {
            uint16_t block = get_u16_le(entry + BLOCKS_OFFSET + 2 * slot);
            const uint8_t* data = after.data() + SYSTEM_AREA_SIZE + block * BLOCK_SIZE;
            uint32_t used = slot < 3 ? BLOCK_SIZE : static_cast<uint32_t>(SIZE - 3 * BLOCK_SIZE);
            EXPECT_EQ(std::count(data, data + used, 'A' + k), used) << "block " << block;
        }
    }
    for (int k = 0; k < RUNS; ++k) {
        EXPECT_EQ(statuses[k], 0) << "run " << k;
        EXPECT_TRUE(found[k]) << "file" << k << ".bin is missing";
    }
}

}  // namespace
