// The mount's state on real image files, without FUSE: names, what is held until a flush, what
// a failed put leaves, and second copies of a name.
#include "mounter/mount_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raw_entry.h"

using namespace odi;

namespace {

using bytes = std::vector<uint8_t>;

// Each test gets a folder of its own with one blank image in it. The tests change the image
// through mount_state and check it through load(), which reads the file itself, so what the state
// merely holds in memory cannot pass for something written.
class mount_state_test : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's name keeps the tests of this fixture out of each other's folders, and the
        // remove_all below clears what a run that was cut short left behind.
        dir_ = std::filesystem::temp_directory_path() /
               ("mount-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        image_ = (dir_ / "disk.odi").string();
        // Filled with FREE_MARK, the directory at SYSTEM_AREA_SIZE holds only free entries. The
        // fill of the system area starts at byte 1 so that the first byte set before it stays.
        bytes image(IMAGE_SIZE, FREE_MARK);
        image[0] = 0xC3;
        std::fill(image.begin() + 1, image.begin() + SYSTEM_AREA_SIZE, 0);
        save(image);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void save(const bytes& image) {
        // Truncating makes the file exactly as long as `image`, whatever was there before.
        std::ofstream out(image_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    bytes load() const {
        std::ifstream in(image_, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Changes the image file directly, so the tests call it before they make their mount_state. In
    // an entry the first number is its place in the directory and the second its user area: {1, 3,
    // ...} is the second entry, in area 3.
    void add_entries(const std::vector<fixture_entry>& entries) {
        bytes image = load();
        for (const fixture_entry& entry : entries) {
            set_directory_entry(image.data() + SYSTEM_AREA_SIZE, entry);
        }
        save(image);
    }

    // Writes `content` into a new file at `path`, flushed and closed.
    int write_file(mount_state& state, const char* path, const std::string& content) {
        open_request request;
        request.create = true;
        request.write = true;
        // Without this, writing a short text over a longer file would leave the old tail behind
        // it.
        request.truncate = true;
        open_node* node = nullptr;
        int error = state.open(path, request, &node);
        if (error) {
            return error;
        }
        int written = state.write(node, content.data(), content.size(), 0, false);
        EXPECT_EQ(written, static_cast<int>(content.size()));
        error = state.flush(node);
        // Released after a failed flush too, so the caller gets the error and never a node to
        // clean up.
        state.release(node);
        return error;
    }

    // Gives the bytes as the image holds them, padding included: a file written as "a" comes back
    // 128 bytes long. That is why callers compare a prefix or pad what they expect.
    std::string read_all(mount_state& state, const char* path) {
        open_node* node = nullptr;
        EXPECT_EQ(state.open(path, open_request{}, &node), 0) << path;
        // EXPECT_EQ does not end the function, so a failed open has to be caught here before the
        // node is used.
        if (node == nullptr) {
            return "";
        }
        std::string content(MAX_FILE_SIZE, '\0');
        int got = state.read(node, content.data(), content.size(), 0);
        state.release(node);
        content.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return content;
    }

    std::filesystem::path dir_;
    std::string image_;
};

// Joins the names in the order they come, a folder marked by a slash, so one string comparison
// checks the names, their kinds and their order: "3/ readme.txt ".
class names : public name_sink {
  public:
    bool add(const char* name, bool folder) override {
        shown += std::string(name) + (folder ? "/ " : " ");
        return true;
    }
    std::string shown;
};

// An error becomes part of the text, such as "error -5", so it shows up in the failed comparison
// instead of passing for an empty folder.
std::string listing(mount_state& state, const char* path) {
    names sink;
    int error = state.list_folder(path, sink);
    return error ? "error " + std::to_string(error) : sink.shown;
}

TEST(new_entry_name, takes_what_an_entry_holds_and_says_why_not) {
    directory_catalog* scratch = new directory_catalog;
    struct row {
        const char* name;
        int error;
        const char* entry;  // name and extension fields, when taken
    };
    // The first refusals are for length: "config.status" has 6 bytes after the dot where 3 fit,
    // and "123456789" has 9 before it where 8 fit. The rest have an empty part or a byte that no
    // name may hold. "a.b.c" belongs there because only its last dot separates, which leaves a dot
    // inside "a.b".
    const row rows[] = {
        {"readme.txt", 0, "README  TXT"},
        {"ReadMe.TxT", 0, "README  TXT"},
        {"a", 0, "A          "},
        {"12345678.abc", 0, "12345678ABC"},
        {"x-2_~!.$$$", 0, "X-2_~!  $$$"},
        {"config.status", -ENAMETOOLONG, nullptr},
        {"123456789", -ENAMETOOLONG, nullptr},
        {"a.b.c", -EINVAL, nullptr},
        {".profile", -EINVAL, nullptr},
        {"name.", -EINVAL, nullptr},
        {"a b", -EINVAL, nullptr},
        {"a*", -EINVAL, nullptr},
        {"a?.txt", -EINVAL, nullptr},
        {"a\x01", -EINVAL, nullptr},
        {"caf\xC3\xA9", -EINVAL, nullptr},
        {"a<b", -EINVAL, nullptr},
        {"a,b", -EINVAL, nullptr},
        {"a=b", -EINVAL, nullptr},
        {"a[1]", -EINVAL, nullptr},
        {"a\"b", -EINVAL, nullptr},
        {"a\\b", -EINVAL, nullptr},
        {"", -EINVAL, nullptr},
    };
    for (const row& r : rows) {
        entry_name entry;
        EXPECT_EQ(new_entry_name(r.name, 3, scratch, &entry), r.error) << r.name;
        // A refusal can return before the entry is filled, so its fields are looked at only on
        // success.
        if (r.error == 0) {
            EXPECT_EQ(entry.user, 3);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(entry.name), NAME_SIZE) +
                          std::string(reinterpret_cast<char*>(entry.ext), EXT_SIZE),
                      r.entry)
                << r.name;
        }
    }
    delete scratch;
}

TEST(parse_tree_path, folders_are_the_numbers_of_user_areas) {
    EXPECT_EQ(parse_tree_path("/").what, tree_path::kind::ROOT);
    tree_path top = parse_tree_path("/readme.txt");
    EXPECT_EQ(top.what, tree_path::kind::TOP);
    EXPECT_EQ(top.folder, -1);
    EXPECT_EQ(parse_tree_path("/15").folder, 15);
    EXPECT_EQ(parse_tree_path("/9").folder, 9);
    // These are still good names at the top, where a file may bear them; they only name no folder.
    // Area 0 has none because its files are the top itself, and "/01" fails because a folder has
    // just one spelling.
    for (const char* other : {"/0", "/16", "/01", "/1a", "/100"}) {
        EXPECT_EQ(parse_tree_path(other).folder, -1) << other;
    }
    tree_path inside = parse_tree_path("/12/game.com");
    EXPECT_EQ(inside.what, tree_path::kind::IN_FOLDER);
    EXPECT_EQ(inside.user, 12);
    EXPECT_STREQ(inside.name, "game.com");
    // Each breaks another rule: no such area (three times), a folder within a folder, nothing
    // after the slash, and no slash at the start.
    for (const char* invalid : {"/0/a", "/16/a", "/x/a", "/3/a/b", "/3/", "relative"}) {
        EXPECT_EQ(parse_tree_path(invalid).what, tree_path::kind::INVALID) << invalid;
    }
    EXPECT_TRUE(parse_tree_path("/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa").name_too_long);
}

TEST_F(mount_state_test, a_file_written_is_held_until_its_flush_then_put_as_dskput_puts_it) {
    mount_state state(image_.c_str(), false);
    // Taken before the folder is made, so the comparison after the write also shows that
    // make_folder left the image alone. An empty folder exists only in the state.
    bytes before = load();
    open_request request;
    request.create = true;
    request.write = true;
    open_node* node = nullptr;
    EXPECT_EQ(state.open("/3/notes.txt", request, &node), -ENOENT) << "no folder 3 yet";
    ASSERT_EQ(state.make_folder("/3"), 0);
    ASSERT_EQ(state.open("/3/notes.txt", request, &node), 0);
    ASSERT_EQ(state.write(node, "hello", 5, 0, false), 5);
    EXPECT_EQ(load(), before) << "written before its flush";
    // The file is there for everyone meanwhile, with what it holds, in a folder of its own.
    node_info info;
    // Asked for in upper case although it was created in lower case: lookups ignore case. The size
    // is still the 5 bytes written, as padding comes with the put.
    ASSERT_EQ(state.get_info("/3/NOTES.TXT", &info), 0);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(listing(state, "/"), "3/ ");
    EXPECT_EQ(listing(state, "/3"), "notes.txt ");
    ASSERT_EQ(state.flush(node), 0);
    state.release(node);

    bytes image = load();
    const uint8_t* entry = image.data() + SYSTEM_AREA_SIZE;
    // The status byte of an entry in use is its user area, here 3. Five bytes take one record, and
    // on a blank image that record goes to the first data block.
    EXPECT_EQ(entry[STATUS_OFFSET], 3);
    EXPECT_EQ(std::memcmp(entry + NAME_OFFSET, "NOTES   TXT", 11), 0);
    EXPECT_EQ(entry[RECORDS_OFFSET], 1);
    EXPECT_EQ(entry_block(entry, 0), FIRST_DATA_BLOCK);
    // The image counts a file's length in records of 128 bytes, so 5 bytes of text are followed by
    // 123 of padding. From the put on, the size reported is 128 and no longer 5.
    std::string padded = std::string("hello") + std::string(123, '\x1A');
    EXPECT_EQ(read_all(state, "/3/notes.txt"), padded);
    ASSERT_EQ(state.get_info("/3/notes.txt", &info), 0);
    EXPECT_EQ(info.size, 128u);
    EXPECT_EQ(info.blocks, 1u);
}

TEST_F(mount_state_test, a_put_that_does_not_fit_is_enospc_and_leaves_the_image_as_it_was) {
    mount_state state(image_.c_str(), false);
    // Leaves exactly one block free. The next file is one byte longer than a block and needs two,
    // so it is the smallest that cannot fit.
    ASSERT_EQ(write_file(state, "/big.bin", std::string(DATA_CAPACITY - BLOCK_SIZE, 'a')), 0);
    bytes before = load();
    open_request request;
    request.create = true;
    request.write = true;
    open_node* node = nullptr;
    ASSERT_EQ(state.open("/more.bin", request, &node), 0);
    // The write succeeds because the bytes are only held; whether there is room comes out at the
    // flush.
    ASSERT_EQ(state.write(node, std::string(BLOCK_SIZE + 1, 'b').data(), BLOCK_SIZE + 1, 0, false),
              static_cast<int>(BLOCK_SIZE + 1));
    EXPECT_EQ(state.flush(node), -ENOSPC);
    EXPECT_EQ(state.flush(node), -ENOSPC) << "a second close or fsync tries again";
    state.release(node);
    EXPECT_EQ(load(), before);
    node_info info;
    // The file was never put, so its name goes with the last node that held it.
    EXPECT_EQ(state.get_info("/more.bin", &info), -ENOENT);
    // No file may grow past what an image holds.
    ASSERT_EQ(state.open("/more.bin", request, &node), 0);
    // One byte at offset DATA_CAPACITY would end just past the limit. Unlike a lack of room, this
    // is refused at the call and not at the flush.
    EXPECT_EQ(state.write(node, "x", 1, DATA_CAPACITY, false), -EFBIG);
    EXPECT_EQ(state.truncate(nullptr, node, DATA_CAPACITY + 1), -EFBIG);
    state.release(node);
}

TEST_F(mount_state_test, a_file_removed_while_open_is_never_put) {
    mount_state state(image_.c_str(), false);
    ASSERT_EQ(write_file(state, "/keep.txt", "old"), 0);
    open_request request;
    request.write = true;
    open_node* node = nullptr;
    ASSERT_EQ(state.open("/keep.txt", request, &node), 0);
    ASSERT_EQ(state.write(node, "new", 3, 0, false), 3);
    ASSERT_EQ(state.remove("/keep.txt"), 0);
    // Success, though nothing is put: the file has no name left to be put under, and its closing
    // must not bring it back.
    EXPECT_EQ(state.flush(node), 0);
    char buffer[8] = {};
    ASSERT_EQ(state.read(node, buffer, 4, 0), 4);
    // The open did not truncate, so "new" lies over the three bytes of "old", and the fourth byte
    // is padding from the first put.
    EXPECT_EQ(std::string(buffer, 4), "new\x1A") << "the open file keeps its bytes";
    state.release(node);
    EXPECT_EQ(listing(state, "/"), "");
    // The first entry's status byte is the free mark again, so the flush and the release after the
    // removal wrote no entry there.
    EXPECT_EQ(load()[SYSTEM_AREA_SIZE], FREE_MARK);
}

TEST_F(mount_state_test, a_rename_of_a_file_open_for_writing_moves_its_newest_bytes) {
    mount_state state(image_.c_str(), false);
    open_request request;
    request.create = true;
    request.write = true;
    open_node* node = nullptr;
    ASSERT_EQ(state.open("/draft.txt", request, &node), 0);
    ASSERT_EQ(state.write(node, "text", 4, 0, false), 4);
    ASSERT_EQ(state.make_folder("/2"), 0);
    // The open node follows its file to the new name and area. The write and the flush below use
    // the same node and must end up in /2/final.txt, with nothing left at /draft.txt.
    ASSERT_EQ(state.rename("/draft.txt", "/2/final.txt", false), 0);
    // Offset 4 is the end of "text", so the held file has to reach 5 bytes with the padding
    // straight after them.
    ASSERT_EQ(state.write(node, "!", 1, 4, false), 1);
    ASSERT_EQ(state.flush(node), 0);
    state.release(node);
    EXPECT_EQ(listing(state, "/"), "2/ ");
    EXPECT_EQ(listing(state, "/2"), "final.txt ");
    EXPECT_EQ(read_all(state, "/2/final.txt").substr(0, 6), "text!\x1A");
    // Without replacing, a taken name is refused; with it, the old file goes in the same write.
    ASSERT_EQ(write_file(state, "/2/other.txt", "other"), 0);
    EXPECT_EQ(state.rename("/2/other.txt", "/2/final.txt", false), -EEXIST);
    // FINAL.TXT and final.txt are one name, so this replaces the file, and the listing shows a
    // single name in lower case.
    ASSERT_EQ(state.rename("/2/other.txt", "/2/FINAL.TXT", true), 0);
    EXPECT_EQ(listing(state, "/2"), "final.txt ");
    EXPECT_EQ(read_all(state, "/2/final.txt").substr(0, 6), "other\x1A");
}

TEST_F(mount_state_test, second_copies_of_a_name_are_numbered_within_their_area) {
    // Area 0 has README.TXT twice, and the copy in area 3 must not count towards its numbers. The
    // extension byte \xD4 is 'T' (0x54) with its top bit set, which makes LOCKED.TXT read-only
    // without changing the name shown.
    add_entries({
        {0, 0, "README  TXT", 0, 0, 0, 1, {2}},
        {1, 3, "README  TXT", 0, 0, 0, 1, {3}},
        {2, 0, "README  TXT", 0, 0, 0, 1, {4}},
        {3, 0, "5          ", 0, 0, 0, 1, {5}},
        {4, 5, "GAME    COM", 0, 0, 0, 1, {6}},
        {5, 0, "LOCKED  \xD4XT", 0, 0, 0, 1, {7}},
    });
    mount_state state(image_.c_str(), false);
    // Area 0's file "5" gives way to the folder of area 5.
    EXPECT_EQ(listing(state, "/"), "3/ 5/ readme.txt readme-2.txt locked.txt ");
    EXPECT_EQ(listing(state, "/3"), "readme.txt ");
    node_info info;
    ASSERT_EQ(state.get_info("/locked.txt", &info), 0);
    EXPECT_FALSE(info.writable);
    open_request request;
    request.write = true;
    open_node* node = nullptr;
    EXPECT_EQ(state.open("/locked.txt", request, &node), -EACCES);
    EXPECT_EQ(state.truncate("/locked.txt", nullptr, 0), -EACCES);
    ASSERT_EQ(state.set_writable("/locked.txt", nullptr, true), 0);
    ASSERT_EQ(state.get_info("/locked.txt", &info), 0);
    EXPECT_TRUE(info.writable);
    // The new attribute is in the image at once, without a flush: entry 5 now ends in a plain 'T'.
    EXPECT_EQ(load()[SYSTEM_AREA_SIZE + 5 * DIR_ENTRY_SIZE + EXT_OFFSET], 'T');
    // Putting a name replaces every copy of it, as dskput does.
    ASSERT_EQ(write_file(state, "/readme-2.txt", "one"), 0);
    EXPECT_EQ(listing(state, "/"), "3/ 5/ readme.txt locked.txt ");
    EXPECT_EQ(listing(state, "/3"), "readme.txt ");
    // Area 5 still holds game.com, area 3 has a file and so already is a folder, and 16 is no user
    // area.
    EXPECT_EQ(state.remove_folder("/5"), -ENOTEMPTY);
    EXPECT_EQ(state.make_folder("/3"), -EEXIST);
    EXPECT_EQ(state.make_folder("/16"), -EPERM);
}

TEST_F(mount_state_test, a_file_put_again_keeps_its_system_bit_and_loses_its_archive_bit) {
    add_entries({{0, 0, "SYS     C\xCF\xCD", 0, 0, 0, 1, {2}}});  // SYS.COM, system and archived
    mount_state state(image_.c_str(), false);
    ASSERT_EQ(write_file(state, "/sys.com", "new"), 0);
    bytes image = load();
    // \xCF is 'O' with its top bit set and stays, while \xCD, the 'M' with its top bit, comes back
    // as a plain 'M'.
    EXPECT_EQ(std::memcmp(image.data() + SYSTEM_AREA_SIZE + NAME_OFFSET, "SYS     C\xCFM", 11), 0);
    // A file made without write permission (cp of a read-only file) is put read-only.
    open_request request;
    request.create = true;
    request.write = true;
    // Read-only applies to the file once it is put. The node that creates it can still write, or
    // its content could never get in.
    request.read_only = true;
    open_node* node = nullptr;
    ASSERT_EQ(state.open("/locked.txt", request, &node), 0);
    ASSERT_EQ(state.write(node, "x", 1, 0, false), 1);
    ASSERT_EQ(state.flush(node), 0);
    state.release(node);
    node_info info;
    ASSERT_EQ(state.get_info("/locked.txt", &info), 0);
    EXPECT_FALSE(info.writable);
}

TEST_F(mount_state_test, an_image_gone_bad_is_eio_for_each_call_and_the_mount_goes_on) {
    mount_state state(image_.c_str(), false);
    ASSERT_EQ(write_file(state, "/a.txt", "a"), 0);
    bytes whole = load();
    // Far shorter than an image. The state has to notice this on its next call, so it cannot rely
    // on what it read from the file before.
    std::filesystem::resize_file(image_, 1000);
    node_info info;
    EXPECT_EQ(state.get_info("/a.txt", &info), -EIO);
    EXPECT_EQ(write_file(state, "/b.txt", "b"), -EIO);
    EXPECT_EQ(load().size(), 1000u) << "written to an image that is none";
    std::filesystem::remove(image_);
    // Even the root, which needs no entry, is an error while there is no image.
    EXPECT_EQ(state.get_info("/", &info), -EIO);
    // The same mount_state works again as soon as the file is whole; nothing has to be mounted
    // anew.
    save(whole);
    EXPECT_EQ(state.get_info("/a.txt", &info), 0);
}

TEST_F(mount_state_test, a_read_only_mount_changes_nothing) {
    // A second, writable state on the same file puts the content there, as the read-only one
    // cannot.
    mount_state writer(image_.c_str(), false);
    ASSERT_EQ(write_file(writer, "/a.txt", "a"), 0);
    mount_state state(image_.c_str(), true);
    bytes before = load();
    open_request request;
    request.write = true;
    open_node* node = nullptr;
    EXPECT_EQ(state.open("/a.txt", request, &node), -EROFS);
    EXPECT_EQ(state.remove("/a.txt"), -EROFS);
    EXPECT_EQ(state.rename("/a.txt", "/b.txt", true), -EROFS);
    EXPECT_EQ(state.make_folder("/4"), -EROFS);
    EXPECT_EQ(state.truncate("/a.txt", nullptr, 0), -EROFS);
    EXPECT_EQ(state.set_writable("/a.txt", nullptr, false), -EROFS);
    // Reading still works on such a mount, and the comparison after it covers all the refused
    // calls at once.
    EXPECT_EQ(read_all(state, "/a.txt").substr(0, 2), "a\x1A");
    EXPECT_EQ(load(), before);
}

}  // namespace
