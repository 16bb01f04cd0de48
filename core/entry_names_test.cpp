#include "entry_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace odi;

namespace {

struct name_case {
    std::string path;
    const char* name;  // 8 characters
    const char* ext;   // 3 characters
};

const name_case NAME_CASES[] = {
    // DOS path: the drive and folders are dropped, a-z raised.
    {"C:\\WORK\\readme.txt", "README  ", "TXT"},
    // Only the last dot starts the extension.
    {"a.b.c", "A.B     ", "C  "},
    // No extension at all.
    {"Makefile", "MAKEFILE", "   "},
    // Name cut to 8 characters, extension to 3.
    {"verylongname.html", "VERYLONG", "HTM"},
    // Host paths use slashes; a dot in a folder name is not an extension.
    {"/home/user.name/src/prog.com", "PROG    ", "COM"},
    {"dir\\sub/mixed.bas", "MIXED   ", "BAS"},
    // A leading drive letter without a folder.
    {"b:game.com", "GAME    ", "COM"},
    // Leading spaces are skipped.
    {"   space.txt", "SPACE   ", "TXT"},
    // The name is cut at its first byte of 0x80 or above; the extension likewise.
    {"AB\xC3\xA9"
     "CD.txt",
     "AB      ", "TXT"},
    {"file.t\x80x", "FILE    ", "T  "},
    // Only a-z change case; other characters are kept as they are.
    {"my_file-1.$$$", "MY_FILE-", "$$$"},
    // A trailing dot gives an empty extension; a leading dot an empty name.
    {"name.", "NAME    ", "   "},
    {".profile", "        ", "PRO"},
    // A long path is split whole: its file keeps its own name however deep it lies.
    {"/" + std::string(200, 'x') + "/" + std::string(100, 'y') + "/deep.dat", "DEEP    ", "DAT"},
};

TEST(SourceName, SplitsPathsIntoDirectoryNameAndExtension) {
    for (const name_case& c : NAME_CASES) {
        uint8_t name[NAME_SIZE];
        uint8_t ext[EXT_SIZE];
        std::memset(name, 0, sizeof name);
        std::memset(ext, 0, sizeof ext);
        split_source_name(c.path.c_str(), name, ext);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name), NAME_SIZE), c.name) << c.path;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ext), EXT_SIZE), c.ext) << c.path;
    }
}

}  // namespace
