// Sessions of a user at work on one image: seeded random sequences of dskput (a few names, sizes
// at and around multiples of a block and of an entry, and just below a multiple of an entry,
// where the eighth slot fills) and dskrm, checked after every step against a model of what the
// image should hold: dskget gives back each name's latest version, dskls lists each name once,
// dskcheck finds the image clean. The seeds are fixed, so a failure repeats.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image_compare.h"
#include "image_format/image_format.h"
#include "program_runner.h"

using namespace odi;

namespace {

namespace fs = std::filesystem;

// A small generator of its own, so that a seed gives the same session with any library.
class session_random {
  public:
    explicit session_random(uint64_t seed) : state_(seed * 2654435761u + 1) {}
    uint32_t below(uint32_t bound) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ % bound);
    }

  private:
    uint64_t state_;
};

// Sizes where the layout changes: around whole blocks and whole entries, and from just below a
// multiple of an entry, where the last block lands in the eighth slot and a closing entry is
// due, up to that multiple.
std::vector<size_t> session_sizes() {
    std::vector<size_t> sizes = {0, 1, 127, 128, 129};
    for (size_t blocks : {1, 2, 7, 9}) {
        for (int delta : {-1, 0, 1}) {
            sizes.push_back(blocks * BLOCK_SIZE + delta);
        }
    }
    const size_t entry_size = RECORDS_PER_ENTRY * RECORD_SIZE;
    for (size_t entries : {1, 2, 3}) {
        size_t whole = entries * entry_size;
        for (size_t below : {2049, 2048, 2047, 1000, 129, 128, 1}) {
            sizes.push_back(whole - below);
        }
        sizes.push_back(whole);
        sizes.push_back(whole + 1);
    }
    return sizes;
}

bytes contents(size_t size, uint32_t version) {
    bytes data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(version * 59 + i * 13 + i / 509);
    }
    return data;
}

// What dskget gives back of a file dskput stored: whole records, the last filled with 0x1A.
bytes as_records(bytes data) {
    data.resize((data.size() + RECORD_SIZE - 1) / RECORD_SIZE * RECORD_SIZE, CPM_EOF);
    return data;
}

std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(lines.insert(line).second) << "listed twice: " << line;
    }
    return lines;
}

class Session : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Session, EveryStepLeavesTheLatestVersionOfEachName) {
    const std::vector<std::string> names = {"a.dat", "prog.com", "notes.txt"};
    const std::vector<size_t> sizes = session_sizes();
    constexpr int STEPS = 30;
    temp_dir dir;
    format_image(dir, dir / "disk.odi");
    session_random random(GetParam());
    std::map<std::string, bytes> model;  // host name -> what dskget must give back
    uint32_t version = 0;

    for (int step = 0; step < STEPS; ++step) {
        const std::string& name = names[random.below(static_cast<uint32_t>(names.size()))];
        bool remove = !model.empty() && random.below(4) == 0;
        std::string what;
        if (remove) {
            const std::string& victim = std::next(model.begin(), random.below(model.size()))->first;
            what = "dskrm " + victim;
            run_result removed = run_tool("dskrm", {"disk.odi", victim}, {.directory = dir.path()});
            ASSERT_EQ(removed.status, 0) << what << ": " << removed.errors;
            model.erase(victim);
        } else {
            size_t size = sizes[random.below(static_cast<uint32_t>(sizes.size()))];
            bytes data = contents(size, ++version);
            what = "dskput " + name + " of " + std::to_string(size) + " bytes";
            fs::create_directories(dir / "src");
            write_file(dir / ("src/" + name), data);
            run_result put = run_dskput({"src/" + name, "disk.odi"}, {.directory = dir.path()});
            ASSERT_EQ(put.status, 0) << what << ": " << put.output;
            model[name] = as_records(data);
        }
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);

        // Every file back, under its own name alone: a second copy would come as NAME-2.
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        run_result got = run_tool("dskget", {"-C", "out", "disk.odi"}, {.directory = dir.path()});
        ASSERT_EQ(got.status, 0) << got.errors;
        std::set<std::string> written;
        for (const auto& item : fs::directory_iterator(dir / "out")) {
            written.insert(item.path().filename().string());
        }
        std::set<std::string> expected;
        for (const auto& [host_name, data] : model) {
            expected.insert(host_name);
            if (written.count(host_name)) {
                EXPECT_TRUE(same_file_bytes(read_file(dir / ("out/" + host_name)), data))
                    << host_name;
            }
        }
        ASSERT_EQ(written, expected);

        run_result listed = run_tool("dskls", {"disk.odi"}, {.directory = dir.path()});
        EXPECT_EQ(listed.status, 0);
        std::set<std::string> shown;
        for (const std::string& host_name : expected) {
            std::string upper = host_name;
            for (char& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            shown.insert(upper);
        }
        EXPECT_EQ(lines_of(listed.output), shown);

        run_result checked = run_tool("dskcheck", {"disk.odi"}, {.directory = dir.path()});
        ASSERT_EQ(checked.output, "disk.odi: clean\n");
        EXPECT_EQ(checked.status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, Session, ::testing::Values(1, 2, 3, 4, 5, 6));

}  // namespace
