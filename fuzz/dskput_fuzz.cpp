// Drives dskput's whole path on arbitrary images and sources, in process, and checks after every
// run what users rely on: the image never grows past the larger of its length and a full disk;
// a failed run leaves the directory, the length and every used block as they were; a successful
// one keeps old entries and their blocks and builds its chain of blocks that were free.
//
// Input layout (missing bytes read as 0):
//   0-2   image length, little-endian, modulo IMAGE_SIZE + 4 blocks + 1
//   3     file size limit: 0 none, n > 0 lets the image grow by (n - 1) * 512 bytes only
//   4     source repeat: the source is its bytes taken (n + 1) times
//   5     name length P, then P bytes of the source's file name (at most 200 are used; '/' and
//         NUL become '_'; "src-" goes before it so that it names a file of its own)
//   next  directory length D (2 bytes, modulo 4,097), then D bytes laid over the directory
//   rest  the source's bytes
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_run_end.h"
#include "image_format/image_format.h"
#include "writer/block_store.h"
#include "writer/file_writer.h"

using namespace odi;

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t MAX_SOURCE_SIZE = IMAGE_SIZE + 64 * 1024;

std::string work_dir;

bytes read_whole(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    CHECK(fd >= 0);
    struct stat status {};
    CHECK(fstat(fd, &status) == 0);
    bytes contents(static_cast<size_t>(status.st_size));
    CHECK(read(fd, contents.data(), contents.size()) == status.st_size);
    close(fd);
    return contents;
}

void write_whole(const std::string& path, const bytes& contents) {
    FILE* file = std::fopen(path.c_str(), "wb");
    CHECK(file != nullptr);
    CHECK(contents.empty() ||
          std::fwrite(contents.data(), 1, contents.size(), file) == contents.size());
    CHECK(std::fclose(file) == 0);
}

// The directory as a run loads it: what the image holds, zeros where it is too short.
bytes loaded_directory(const bytes& image) {
    bytes directory(DIR_SIZE, 0);
    if (image.size() > SYSTEM_AREA_SIZE) {
        size_t present = image.size() - SYSTEM_AREA_SIZE;
        std::memcpy(directory.data(), image.data() + SYSTEM_AREA_SIZE,
                    present < DIR_SIZE ? present : DIR_SIZE);
    }
    return directory;
}

// Whether [begin, end) holds the same bytes in both, counting a missing byte as different.
bool same_range(const bytes& a, const bytes& b, size_t begin, size_t end) {
    size_t a_end = a.size() < end ? a.size() : end;
    size_t b_end = b.size() < end ? b.size() : end;
    if (a_end != b_end) {
        return false;
    }
    return a_end <= begin || std::memcmp(a.data() + begin, b.data() + begin, a_end - begin) == 0;
}

uint16_t slot_block(const uint8_t* entry, uint32_t slot) {
    return get_u16_le(entry + BLOCKS_OFFSET + 2 * slot);
}

void check_run(const bytes& before, const bytes& after, bool succeeded) {
    size_t allowed = before.size() > IMAGE_SIZE ? before.size() : IMAGE_SIZE;
    CHECK(after.size() <= allowed);
    CHECK(same_range(before, after, 0, SYSTEM_AREA_SIZE));

    bytes old_directory = loaded_directory(before);
    bytes new_directory = loaded_directory(after);
    std::vector<bool> used_before(MAP_SIZE > 65536 ? MAP_SIZE : 65536, false);
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        const uint8_t* entry = old_directory.data() + index * DIR_ENTRY_SIZE;
        if (!entry_in_use(entry)) {
            continue;
        }
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            uint16_t block = slot_block(entry, slot);
            used_before[block] = true;
            uint32_t begin = SYSTEM_AREA_SIZE + uint32_t{block} * BLOCK_SIZE;
            if (block >= DIR_BLOCKS && begin + BLOCK_SIZE <= before.size()) {
                CHECK(same_range(before, after, begin, begin + BLOCK_SIZE));
            }
        }
        CHECK(std::memcmp(entry, new_directory.data() + index * DIR_ENTRY_SIZE, DIR_ENTRY_SIZE) ==
              0);
    }

    if (!succeeded) {
        CHECK(after.size() == before.size());
        CHECK(same_range(before, after, SYSTEM_AREA_SIZE, SYSTEM_AREA_SIZE + DIR_SIZE));
        return;
    }
    std::vector<bool> taken(65536, false);
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        const uint8_t* old_entry = old_directory.data() + index * DIR_ENTRY_SIZE;
        const uint8_t* new_entry = new_directory.data() + index * DIR_ENTRY_SIZE;
        if (std::memcmp(old_entry, new_entry, DIR_ENTRY_SIZE) == 0) {
            continue;
        }
        CHECK(!entry_in_use(old_entry));
        CHECK(new_entry[STATUS_OFFSET] == USED_STATUS);
        CHECK(new_entry[RECORDS_OFFSET] <= BLOCKS_PER_ENTRY * RECORDS_PER_BLOCK);
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            uint16_t block = slot_block(new_entry, slot);
            if (block == 0) {
                continue;
            }
            CHECK(block >= FIRST_DATA_BLOCK && block <= LAST_BLOCK);
            CHECK(!used_before[block]);
            CHECK(!taken[block]);
            taken[block] = true;
        }
    }
}

std::string file_name_from(const bytes& raw) {
    std::string name = "src-";
    for (size_t i = 0; i < raw.size() && i < 200; ++i) {
        name.push_back(raw[i] == '/' || raw[i] == 0 ? '_' : static_cast<char>(raw[i]));
    }
    return name;
}

void set_file_size_limit(rlim_t limit) {
    struct rlimit current {};
    getrlimit(RLIMIT_FSIZE, &current);
    current.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &current);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_dir = make_work_dir("odi-fuzz");
    // The tool's messages are not what is checked here.
    int null_output = open("/dev/null", O_WRONLY);
    dup2(null_output, STDOUT_FILENO);
    close(null_output);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_reader input(data, size);
    size_t image_length = input.u24() % (IMAGE_SIZE + 4 * BLOCK_SIZE + 1);
    uint32_t limit_code = input.byte();
    uint32_t repeat = input.byte() + 1;
    std::string source_name = file_name_from(input.take(input.byte()));
    bytes directory = input.take(input.u16() % (DIR_SIZE + 1));
    bytes body = input.rest();

    // A recognisable image: a system area, the directory given, blocks each with its own fill.
    bytes image(image_length);
    uint8_t* at = image.data();
    for (size_t offset = 0; offset < image_length; offset += BLOCK_SIZE) {
        size_t size = image_length - offset < BLOCK_SIZE ? image_length - offset : BLOCK_SIZE;
        uint8_t fill = offset < SYSTEM_AREA_SIZE ? 0xC3 : static_cast<uint8_t>(offset / BLOCK_SIZE);
        std::memset(at + offset, fill, size);
    }
    if (image_length > SYSTEM_AREA_SIZE) {
        size_t directory_room =
            image_length - SYSTEM_AREA_SIZE < DIR_SIZE ? image_length - SYSTEM_AREA_SIZE : DIR_SIZE;
        std::memset(at + SYSTEM_AREA_SIZE, FREE_MARK, directory_room);
        if (!directory.empty()) {
            std::memcpy(at + SYSTEM_AREA_SIZE, directory.data(),
                        directory.size() < directory_room ? directory.size() : directory_room);
        }
    }
    bytes source;
    for (uint32_t k = 0; k < repeat && source.size() + body.size() <= MAX_SOURCE_SIZE; ++k) {
        source.insert(source.end(), body.begin(), body.end());
    }

    std::string image_path = work_dir + "/disk.odi";
    std::string source_path = work_dir + "/" + source_name;
    write_whole(image_path, image);
    write_whole(source_path, source);

    std::string program = "dskput";
    char* argv[] = {program.data(), source_path.data(), image_path.data(), nullptr};
    std::memset(directory_buffer, 0, sizeof directory_buffer);
    if (limit_code != 0) {
        // A write past the limit fails with EFBIG instead of killing the process; set here
        // because libFuzzer installs its own handler after initialisation.
        std::signal(SIGXFSZ, SIG_IGN);
        set_file_size_limit(image_length + (limit_code - 1) * 512);
    }
    int status = 0;
    if (setjmp(run_end_point) == 0) {
        status = run_dskput(3, argv);
    } else {
        status = run_end_status;
    }
    set_file_size_limit(RLIM_INFINITY);
    for (host_file* handle : {&image_handle, &source_handle}) {
        if (*handle >= 0) {
            close(*handle);
            *handle = -1;
        }
    }
    CHECK(status == 0 || status == 13);

    check_run(image, read_whole(image_path), status == 0);
    unlink(source_path.c_str());
    return 0;
}
