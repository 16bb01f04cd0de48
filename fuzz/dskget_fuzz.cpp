// Drives dskget in process on arbitrary images (directory bytes, length, block contents), into a
// fresh folder that may already hold links, files and folders at the names it will write, and
// checks what users rely on: nothing appears outside that folder and nothing there is followed
// (a victim file beside it never changes, a link's missing target is never made); the image is
// never changed; no temporary is left; every file written holds exactly the bytes of the file it
// is named for; a taken destination without -f means nothing is written at all.
//
// Input layout (missing bytes read as 0):
//   0     options: bit 0 -t, bit 1 -f, bit 2 -c, bit 3 -v
//   1-3   image length, little-endian, modulo IMAGE_SIZE + 4 blocks + 1
//   4-7   what waits at the host names of the first four files: n % 5 is nothing, a link to the
//         victim, a link to a missing file, a file, a folder
//   8     pattern length P, then P bytes of one pattern (none when P is 0; a NUL becomes '?')
//   next  directory length D (2 bytes, modulo 4,097), then D bytes laid over the directory
//   rest  laid over the data blocks from block 2 on (each block is otherwise filled with its
//         own number)
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "extractor/file_extractor.h"
#include "extractor/host_names.h"
#include "extractor/text_form.h"
#include "fuzz_input.h"
#include "image_format/directory.h"

using namespace odi;

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t PLANTED_FILES = 4;
enum plant_kind { NOTHING, LINK_TO_VICTIM, LINK_TO_MISSING, OLD_FILE, FOLDER, PLANT_KINDS };
const bytes VICTIM = {'v', 'i', 'c', 't', 'i', 'm', '\n'};
const bytes OLD = {'o', 'l', 'd', '\n'};

std::string work_dir;
FILE* quiet_stream = nullptr;

// What a folder holds: each name and, for a link, its target; "/" for a folder; "=" and, with
// `contents`, the bytes for a file.
std::map<std::string, std::string> listing(const std::string& folder, bool contents = true) {
    std::map<std::string, std::string> found;
    DIR* handle = opendir(folder.c_str());
    CHECK(handle != nullptr);
    while (dirent* item = readdir(handle)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = folder + "/" + name;
        struct stat status {};
        CHECK(lstat(path.c_str(), &status) == 0);
        if (S_ISLNK(status.st_mode)) {
            char target[256] = {};
            CHECK(readlink(path.c_str(), target, sizeof target - 1) > 0);
            found[name] = std::string("->") + target;
        } else if (S_ISDIR(status.st_mode)) {
            found[name] = "/";
        } else {
            CHECK(S_ISREG(status.st_mode));
            bytes held = contents ? read_whole(path) : bytes{};
            found[name] = "=" + std::string(held.begin(), held.end());
        }
    }
    closedir(handle);
    return found;
}

void empty_folder(const std::string& folder) {
    for (const auto& [name, kind] : listing(folder)) {
        std::string path = folder + "/" + name;
        CHECK((kind == "/" ? rmdir(path.c_str()) : unlink(path.c_str())) == 0);
    }
}

// The file's bytes as an independent reader takes them: each entry's records from its blocks in
// slot order, cut to the file's size. False when a block it needs is no data block of the image.
bool expected_bytes(const bytes& image, const uint8_t* directory, const file_chain& file,
                    bytes* contents) {
    contents->clear();
    for (uint32_t k = 0; k < file.entry_count; ++k) {
        const uint8_t* entry = directory + file.entries[k] * DIR_ENTRY_SIZE;
        uint32_t wanted = entry_records(entry) * RECORD_SIZE;
        for (uint32_t slot = 0; wanted > 0 && contents->size() < file.size; ++slot) {
            uint32_t piece = wanted < BLOCK_SIZE ? wanted : BLOCK_SIZE;
            wanted -= piece;
            size_t left = file.size - contents->size();
            piece = piece < left ? piece : static_cast<uint32_t>(left);
            uint16_t block = entry_block(entry, slot);
            size_t at = block_offset(block);
            if (block < FIRST_DATA_BLOCK || block > LAST_BLOCK || at + piece > image.size()) {
                return false;
            }
            contents->insert(contents->end(), image.begin() + static_cast<long>(at),
                             image.begin() + static_cast<long>(at + piece));
        }
    }
    CHECK(contents->size() == file.size);
    return true;
}

void plant(const std::string& path, uint32_t kind) {
    switch (kind) {
        case LINK_TO_VICTIM:
            CHECK(symlink("../victim", path.c_str()) == 0);
            break;
        case LINK_TO_MISSING:
            CHECK(symlink("../missing", path.c_str()) == 0);
            break;
        case OLD_FILE:
            write_whole(path, OLD);
            break;
        case FOLDER:
            CHECK(mkdir(path.c_str(), 0755) == 0);
            break;
        default:
            break;
    }
}

// The tool's diagnostics go through stdio's stderr alone, which is sent away meanwhile: they are
// not what is checked here, and the sanitizers and libFuzzer keep the descriptor.
int run_in_process(int argc, char** argv) {
    FILE* saved_stderr = stderr;
    stderr = quiet_stream;
    int status = run_dskget(argc, argv);
    stderr = saved_stderr;
    return status;
}

// The catalog and names dskget itself works from.
directory_catalog catalog;
char host_names[DIR_ENTRIES][HOST_NAME_SIZE];
bool chosen[DIR_ENTRIES];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = make_work_dir("odi-dskget-fuzz");
    CHECK(mkdir((work_dir + "/out").c_str(), 0755) == 0);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(work_dir, ignored);
    });
    // The tool's output is not what is checked here.
    int null_output = open("/dev/null", O_WRONLY);
    dup2(null_output, STDOUT_FILENO);
    close(null_output);
    quiet_stream = std::fopen("/dev/null", "w");
    CHECK(quiet_stream != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader input(data, size);
    uint32_t flags = input.byte();
    bool text = flags & 1;
    bool force = flags & 2;
    bool to_output = flags & 4;
    bool verbose = flags & 8;
    size_t image_length = input.u24() % (IMAGE_SIZE + 4 * BLOCK_SIZE + 1);
    uint32_t plants[PLANTED_FILES];
    for (uint32_t& kind : plants) {
        kind = input.byte() % PLANT_KINDS;
    }
    bytes pattern_bytes = input.take(input.byte());
    bytes directory_bytes = input.take(input.u16() % (DIR_SIZE + 1));
    bytes body = input.rest();

    bytes image(image_length);
    for (size_t offset = 0; offset < image_length; offset += BLOCK_SIZE) {
        size_t piece = image_length - offset < BLOCK_SIZE ? image_length - offset : BLOCK_SIZE;
        uint8_t fill = offset < SYSTEM_AREA_SIZE ? 0xC3 : static_cast<uint8_t>(offset / BLOCK_SIZE);
        std::memset(image.data() + offset, fill, piece);
    }
    if (image_length > SYSTEM_AREA_SIZE) {
        size_t room =
            image_length - SYSTEM_AREA_SIZE < DIR_SIZE ? image_length - SYSTEM_AREA_SIZE : DIR_SIZE;
        std::memset(image.data() + SYSTEM_AREA_SIZE, FREE_MARK, room);
        if (!directory_bytes.empty()) {
            std::memcpy(image.data() + SYSTEM_AREA_SIZE, directory_bytes.data(),
                        directory_bytes.size() < room ? directory_bytes.size() : room);
        }
    }
    size_t data_start = block_offset(FIRST_DATA_BLOCK);
    if (image_length > data_start && !body.empty()) {
        size_t room = image_length - data_start;
        std::memcpy(image.data() + data_start, body.data(),
                    body.size() < room ? body.size() : room);
    }
    std::string pattern(pattern_bytes.begin(), pattern_bytes.end());
    for (char& c : pattern) {
        c = c == '\0' ? '?' : c;
    }

    std::string image_path = work_dir + "/disk.odi";
    std::string out = work_dir + "/out";
    write_whole(image_path, image);
    write_whole(work_dir + "/victim", VICTIM);
    empty_folder(out);

    bool is_image = image_length >= DIRECTORY_END;
    const uint8_t* directory = is_image ? image.data() + SYSTEM_AREA_SIZE : nullptr;
    if (is_image) {
        decode_directory(directory, &catalog);
        name_host_files(catalog, host_names);
        char* patterns[] = {pattern.data()};
        choose_files("fuzz", catalog, patterns, pattern.empty() ? 0 : 1, true, chosen);
    } else {
        catalog.file_count = 0;
    }
    // What each file holds; a file the image cannot give back (a block it lacks, a lost extent,
    // a fragment, which has no name) is passed over, whatever waits at its name.
    std::vector<bytes> contents(catalog.file_count);
    std::vector<bool> readable(catalog.file_count);
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        readable[f] = !is_broken(catalog.files[f]) &&
                      expected_bytes(image, directory, catalog.files[f], &contents[f]);
        if (readable[f] && text) {
            contents[f].resize(to_host_text(contents[f].data(), contents[f].size()));
        }
    }
    bool planted_at_chosen = false;
    for (uint32_t f = 0; f < PLANTED_FILES && f < catalog.file_count; ++f) {
        if (host_names[f][0] == '\0') {
            CHECK(is_fragment(catalog.files[f]));
            continue;
        }
        plant(out + "/" + host_names[f], plants[f]);
        planted_at_chosen = planted_at_chosen || (chosen[f] && readable[f] && plants[f] != NOTHING);
    }
    std::map<std::string, std::string> planted = listing(out);

    std::vector<std::string> args = {"dskget"};
    for (auto [on, option] :
         {std::pair{text, "-t"}, {force, "-f"}, {to_output, "-c"}, {verbose, "-v"}}) {
        if (on) {
            args.push_back(option);
        }
    }
    if (!to_output) {
        args.insert(args.end(), {"-C", out});
    }
    args.insert(args.end(), {"--", image_path});
    if (!pattern.empty()) {
        args.push_back(pattern);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    int status = run_in_process(static_cast<int>(argv.size() - 1), argv.data());
    CHECK(status == 0 || status == 13);

    // Only the folder given changes, and the image never.
    std::map<std::string, std::string> around = listing(work_dir, false);
    CHECK(around.size() == 3 && around["out"] == "/" && around["disk.odi"] == "=" &&
          around["victim"] == "=");
    CHECK(read_whole(work_dir + "/victim") == VICTIM);
    CHECK(read_whole(image_path) == image);

    std::map<std::string, std::string> after = listing(out);
    bool usage_only = to_output && pattern.empty();  // -c takes exactly one pattern
    if (!is_image || usage_only || to_output || (planted_at_chosen && !force)) {
        CHECK(after == planted);
        CHECK(!(planted_at_chosen && !force && !to_output && !usage_only) || status == 13);
        return 0;
    }
    bool all_written = true;
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        auto found = after.find(host_names[f]);
        auto before = planted.find(host_names[f]);
        bool untouched = before != planted.end()
                             ? found != after.end() && found->second == before->second
                             : found == after.end();
        if (!chosen[f]) {
            CHECK(untouched);
            continue;
        }
        std::string written = "=" + std::string(contents[f].begin(), contents[f].end());
        if (!readable[f] || found == after.end() || found->second != written) {
            // Passed over, or the whole run stopped: the run must say so.
            CHECK(untouched);
            all_written = false;
        }
    }
    // Nothing else: no temporary, no name of a file not chosen.
    for (const auto& [name, kind] : after) {
        bool named = planted.count(name) != 0;
        for (uint32_t f = 0; f < catalog.file_count && !named; ++f) {
            named = chosen[f] && name == host_names[f];
        }
        CHECK(named);
    }
    CHECK(all_written || status == 13);
    return 0;
}
