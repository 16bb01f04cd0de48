// Drives the put job on arbitrary images and sources, in memory, and checks after every run what
// users rely on: the image never grows past the larger of its length and a full disk; a failed
// run leaves the directory, the length and every used block as they were; a successful one keeps
// every old entry but the replaced copy's, every old block, and builds its chain of blocks that
// were free.
//
// Input layout (missing bytes read as 0):
//   0-2   image length, little-endian, modulo IMAGE_SIZE + 4 blocks + 1
//   3     write limit: 0 none, n > 0 lets the image grow by (n - 1) * 512 bytes only
//   4     source repeat: the source is its bytes taken (n + 1) times
//   5     name length P, then P bytes of the source's file name (at most 200 are used; '/' and
//         NUL become '_'; "src-" goes before it so that it names a file of its own)
//   next  directory length D (2 bytes, modulo 4,097), then D bytes laid over the directory
//   rest  the source's bytes
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/entry_names.h"
#include "fuzz_input.h"
#include "image_format/block_map.h"
#include "image_format/image_format.h"

using namespace odi;

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t MAX_SOURCE_SIZE = IMAGE_SIZE + 64 * 1024;

// A store in memory whose writes fail past a length, as a full disk or a size limit makes them.
class limited_store final : public image_store {
  public:
    limited_store(bytes image, int64_t limit) : memory_(std::move(image)), limit_(limit) {}
    int64_t read_at(void* buffer, size_t size, int64_t offset) override {
        return memory_.read_at(buffer, size, offset);
    }
    bool write_at(const void* buffer, size_t size, int64_t offset) override {
        if (limit_ >= 0 && offset + static_cast<int64_t>(size) > limit_) {
            // The part below the limit lands, as a file-size limit lets it.
            if (offset < limit_) {
                CHECK(memory_.write_at(buffer, static_cast<size_t>(limit_ - offset), offset));
            }
            return false;
        }
        return memory_.write_at(buffer, size, offset);
    }
    bool get_length(int64_t* length) override { return memory_.get_length(length); }
    bool truncate(int64_t length) override { return memory_.truncate(length); }
    bool flush() override { return true; }
    bool can_resize() override { return true; }
    const char* failure_reason() const override { return "File too large"; }
    const bytes& contents() const { return memory_.bytes(); }

  private:
    memory_store memory_;
    int64_t limit_;
};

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

void check_run(const bytes& before, const bytes& after, const entry_name& name, bool succeeded) {
    size_t allowed = before.size() > IMAGE_SIZE ? before.size() : IMAGE_SIZE;
    CHECK(after.size() <= allowed);
    CHECK(same_range(before, after, 0, SYSTEM_AREA_SIZE));

    bytes old_directory = loaded_directory(before);
    bytes new_directory = loaded_directory(after);
    std::vector<bool> used_before(65536, false);
    for (uint32_t index = 0; index < DIR_ENTRIES; ++index) {
        const uint8_t* entry = old_directory.data() + index * DIR_ENTRY_SIZE;
        if (!entry_in_use(entry)) {
            continue;
        }
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            uint16_t block = entry_block(entry, slot);
            used_before[block] = true;
            uint32_t begin = SYSTEM_AREA_SIZE + uint32_t{block} * BLOCK_SIZE;
            if (block >= DIR_BLOCKS && begin + BLOCK_SIZE <= before.size()) {
                CHECK(same_range(before, after, begin, begin + BLOCK_SIZE));
            }
        }
        // Only the copy that a successful run replaces may change.
        if (!succeeded || !entry_has_name(entry, name)) {
            CHECK(std::memcmp(entry, new_directory.data() + index * DIR_ENTRY_SIZE,
                              DIR_ENTRY_SIZE) == 0);
        }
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
        CHECK(!entry_in_use(old_entry) || entry_has_name(old_entry, name));
        if (!entry_in_use(new_entry)) {
            continue;  // a replaced entry left free
        }
        CHECK(entry_has_name(new_entry, name));
        CHECK(new_entry[RECORDS_OFFSET] <= BLOCKS_PER_ENTRY * RECORDS_PER_BLOCK);
        for (uint32_t slot = 0; slot < BLOCKS_PER_ENTRY; ++slot) {
            uint16_t block = entry_block(new_entry, slot);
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

}  // namespace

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

    int64_t limit =
        limit_code == 0 ? -1 : static_cast<int64_t>(image_length + (limit_code - 1) * 512);
    limited_store store(image, limit);
    memory_source from(source.data(), source.size());
    entry_name name = entry_name_of_path(source_name.c_str());
    job_result result = put_file(store, name, from);
    check_run(image, store.contents(), name, result.ok());
    return 0;
}
