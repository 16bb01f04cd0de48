// What a name holds, and renames that never overwrite without being asked and never follow a
// link when they do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform.h"

using namespace odi;

namespace {

namespace fs = std::filesystem;

// The process number keeps runs at the same time apart. Tests within one run share the path, so
// SetUp clears it before making it again. Results are checked through the standard library and not
// through the platform calls under test.
class FileNames : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("odi-names-" + std::to_string(process_number()));
        fs::remove_all(dir_);
        fs::create_directory(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string at(const char* name) const { return (dir_ / name).string(); }

    void write(const char* name, const std::string& text) const {
        // The stream is a temporary and closes at the end of the statement, so the text is in the
        // file before the next call looks at it.
        std::ofstream(at(name), std::ios::binary) << text;
    }

    // A missing file reads as empty, so comparing with a text that is not empty also shows that
    // the file exists.
    std::string text_of(const char* name) const {
        std::ifstream file(at(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // A symbolic link where the host lets this run make one (Windows asks for a privilege, and
    // its C++ library makes none); false, and the cases that need it skipped, where not.
    bool link(const char* target, const char* name) const {
        // The form with an error code reports a refusal without throwing, which would end the
        // test.
        std::error_code failure;
        fs::create_symlink(target, at(name), failure);
        return !failure;
    }

    fs::path dir_;
};

TEST_F(FileNames, KindsOfNames) {
    write("file", "x");
    fs::create_directory(at("folder"));
    // The first refusal stops the chain, and `links` then skips all the link cases together.
    bool links =
        link("file", "link") && link("folder", "folder-link") && link("nothing", "dangling");
#ifndef _WIN32
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
#endif
    struct kind_case {
        const char* name;
        name_kind itself;
        name_kind followed;
    };
    const kind_case cases[] = {
        {"missing", name_kind::MISSING, name_kind::MISSING},
        {"file", name_kind::REGULAR, name_kind::REGULAR},
        {"folder", name_kind::DIRECTORY, name_kind::DIRECTORY},
        {"link", name_kind::SYMBOLIC_LINK, name_kind::REGULAR},
        {"folder-link", name_kind::SYMBOLIC_LINK, name_kind::DIRECTORY},
        {"dangling", name_kind::SYMBOLIC_LINK, name_kind::MISSING},
#ifndef _WIN32
        {"fifo", name_kind::OTHER, name_kind::OTHER},
#endif
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!links && (c.itself == name_kind::SYMBOLIC_LINK)) {
            continue;
        }
        name_kind kind = name_kind::OTHER;
        // A missing name is an answer and not a failure: the call returns true with MISSING. For a
        // link to nothing, only the question that follows it says so.
        ASSERT_TRUE(get_name_kind(at(c.name).c_str(), false, &kind));
        EXPECT_EQ(kind, c.itself);
        ASSERT_TRUE(get_name_kind(at(c.name).c_str(), true, &kind));
        EXPECT_EQ(kind, c.followed);
    }
    // A file where a folder should be is no answer.
    name_kind kind = name_kind::OTHER;
    // "file" is no folder, so the path cannot be resolved at all, and the call fails instead of
    // answering MISSING.
    EXPECT_FALSE(get_name_kind(at("file/inside").c_str(), false, &kind));
    EXPECT_STREQ(last_error_reason(), "Not a directory");
}

TEST_F(FileNames, RenameWithoutReplacingLeavesWhatIsThere) {
    bool links = link("target", "dangling");
    // A link to nothing takes its name just as a file does. A check that followed the link would
    // find nothing there and overwrite it.
    for (const char* existing : {"file", "dangling"}) {
        SCOPED_TRACE(existing);
        if (!links && std::string(existing) == "dangling") {
            continue;
        }
        // Each round builds its names afresh, so the second does not depend on what the first
        // left.
        write("new", "new");
        write("file", "old");
        fs::remove(at("dangling"));
        link("target", "dangling");

        EXPECT_FALSE(rename_file(at("new").c_str(), at(existing).c_str(), false));
        EXPECT_TRUE(last_error_was_existing());
        EXPECT_EQ(text_of("new"), "new");
        EXPECT_EQ(text_of("file"), "old");
        // Nothing may appear at the link's target either, which would mean that the rename had
        // gone through the link.
        EXPECT_FALSE(fs::exists(at("target")));
    }
    EXPECT_TRUE(rename_file(at("new").c_str(), at("free").c_str(), false));
    EXPECT_FALSE(fs::exists(at("new")));
    EXPECT_EQ(text_of("free"), "new");
}

TEST_F(FileNames, RenameReplacingTakesALinkNotItsTarget) {
    write("target", "target");
    if (!link("target", "link")) {
        GTEST_SKIP() << "this host makes no symbolic link for this run";
    }
    write("new", "new");

    EXPECT_TRUE(rename_file(at("new").c_str(), at("link").c_str(), true));

    // The name is now the file itself. Had the rename followed the link, the link would remain and
    // "target" would hold "new".
    EXPECT_FALSE(fs::is_symlink(at("link")));
    EXPECT_EQ(text_of("link"), "new");
    EXPECT_EQ(text_of("target"), "target");
}

// Names in a folder held open: made, looked at, renamed and removed in that folder, whatever
// becomes of its path.
TEST_F(FileNames, NamesInAnOpenFolder) {
    write("file", "old");
    fs::create_directory(at("sub"));
    // Both fail in the same way, and only the reason tells a missing folder from a name that is
    // something else.
    EXPECT_EQ(open_folder(at("file").c_str()), NO_FOLDER);
    EXPECT_EQ(open_folder(at("missing").c_str()), NO_FOLDER);
    EXPECT_TRUE(last_error_was_missing());
    host_folder folder = open_folder(dir_.string().c_str());
    ASSERT_NE(folder, NO_FOLDER);

    host_file made = create_new_file_in(folder, "made");
    ASSERT_NE(made, NO_FILE);
    EXPECT_TRUE(write_fully(made, "new", 3));
    EXPECT_TRUE(close_file(made));
    EXPECT_EQ(create_new_file_in(folder, "file"), NO_FILE);
    EXPECT_TRUE(last_error_was_existing());
    // The link leads to a file that exists, yet the name itself is what counts: nothing is created
    // or opened through it, and its kind is that of the link.
    if (link("file", "link")) {
        EXPECT_EQ(create_new_file_in(folder, "link"), NO_FILE);
        name_kind kind = name_kind::OTHER;
        EXPECT_TRUE(get_name_kind_in(folder, "link", &kind));
        EXPECT_EQ(kind, name_kind::SYMBOLIC_LINK);
    }

    EXPECT_FALSE(rename_file_in(folder, "made", "file", false));
    EXPECT_TRUE(last_error_was_existing());
    EXPECT_EQ(text_of("file"), "old");
    EXPECT_TRUE(rename_file_in(folder, "made", "free", false));
    // Opened by its full path and then compared through the folder, so the check ties an open file
    // to a name in the held folder.
    host_file opened = open_file(at("free").c_str(), open_mode::READ);
    ASSERT_NE(opened, NO_FILE);
    EXPECT_TRUE(name_in_folder_is_file(folder, "free", opened));
    EXPECT_FALSE(name_in_folder_is_file(folder, "file", opened));
    // Closed before the next rename, since Windows can refuse to rename a file that is held open.
    EXPECT_TRUE(close_file(opened));
    EXPECT_TRUE(rename_file_in(folder, "free", "file", true));
    EXPECT_EQ(text_of("file"), "new");

    struct kind_case {
        const char* name;
        name_kind kind;
    };
    for (const kind_case& c :
         {kind_case{"file", name_kind::REGULAR}, kind_case{"sub", name_kind::DIRECTORY},
          kind_case{"free", name_kind::MISSING}}) {
        SCOPED_TRACE(c.name);
        name_kind kind = name_kind::OTHER;
        EXPECT_TRUE(get_name_kind_in(folder, c.name, &kind));
        // "free" was renamed over "file", so its old name must be gone.
        EXPECT_EQ(kind, c.kind);
    }
    EXPECT_TRUE(remove_file_in(folder, "file"));
    EXPECT_FALSE(fs::exists(at("file")));
    EXPECT_TRUE(close_folder(folder));

#ifndef _WIN32
    // POSIX lets a held folder be renamed: its names follow it. (Windows refuses the rename.)
    host_folder sub = open_folder(at("sub").c_str());
    ASSERT_NE(sub, NO_FOLDER);
    fs::rename(at("sub"), at("moved"));
    // A new folder takes the old path. Creating by path would put "after" there, while the held
    // folder must put it in "moved".
    fs::create_directory(at("sub"));
    host_file after = create_new_file_in(sub, "after");
    ASSERT_NE(after, NO_FILE);
    EXPECT_TRUE(close_file(after));
    EXPECT_TRUE(fs::exists(at("moved/after")));
    EXPECT_FALSE(fs::exists(at("sub/after")));
    EXPECT_TRUE(close_folder(sub));
#endif
}

}  // namespace
