// Host names from image names: safe bytes, the names a host reads as folders, and numbers that
// never meet another file's name.
#include "host_names.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace odi;

namespace {

struct image_file {
    uint8_t user;
    std::string name_ext;  // 11 bytes, as the entry holds them
};

std::vector<std::string> host_names_of(const std::vector<image_file>& files) {
    static directory_catalog catalog;
    std::memset(&catalog, 0, sizeof catalog);
    catalog.file_count = static_cast<uint32_t>(files.size());
    for (size_t f = 0; f < files.size(); ++f) {
        EXPECT_EQ(files[f].name_ext.size(), NAME_SIZE + EXT_SIZE);
        catalog.files[f].user = files[f].user;
        std::memcpy(catalog.files[f].name, files[f].name_ext.data(), NAME_SIZE);
        std::memcpy(catalog.files[f].ext, files[f].name_ext.data() + NAME_SIZE, EXT_SIZE);
    }
    static char names[DIR_ENTRIES][HOST_NAME_SIZE];
    name_host_files(catalog, names);
    return std::vector<std::string>(names, names + files.size());
}

TEST(HostNames, NameBytesThatAHostCouldMisread) {
    struct name_case {
        std::string name_ext;
        const char* expected;
    };
    const std::vector<name_case> cases = {
        {"README  TXT", "readme.txt"},
        {"MAKEFILE   ", "makefile"},
        {"Mixed   Bas", "mixed.bas"},
        {"A.B     C  ", "a.b.c"},
        {"A/B     TXT", "a_b.txt"},
        {"..      /  ", "..._"},
        {std::string("A\\:*?\"<>") + "|  ", "a_______._"},
        {"A B     TXT", "a_b.txt"},
        {std::string("A\x01\x1F\x7F", 4) + "    TXT", "a___.txt"},
        // Attribute bits are cleared first: 0xAE is a dot, 0x80 a NUL.
        {"AB\xAE\xAE    \xD4XT", "ab...txt"},
        {std::string("\x80\x80", 2) + "      TXT", "__.txt"},
        {"        TXT", ".txt"},
        {"           ", "_"},
        {".          ", "_"},
        {"..         ", "_"},
        // A host that drops a name's last dot gets the dot as '_', and a '_' first.
        {"...        ", host_name_is_special("...") ? "_.._" : "..."},
        {"        .  ", "_"},  // a blank name and a dot for an extension would be ".."
        {"\xAE\xAE         ", "_"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name_ext);
        EXPECT_EQ(host_names_of({{0, c.name_ext}}), std::vector<std::string>{c.expected});
    }
}

TEST(HostNames, LaterFilesOfOneNameAreNumberedInListingOrder) {
    struct numbering_case {
        const char* why;
        std::vector<image_file> files;
        std::vector<std::string> expected;
    };
    const std::vector<numbering_case> cases = {
        {"user areas and copies",
         {{0, "README  TXT"}, {3, "README  TXT"}, {0, "OTHER   DAT"}, {0, "README  TXT"}},
         {"readme.txt", "readme-2.txt", "other.dat", "readme-3.txt"}},
        {"no extension", {{0, "MAKEFILE   "}, {1, "MAKEFILE   "}}, {"makefile", "makefile-2"}},
        {"the case of the image's name",
         {{0, "NOTE    TXT"}, {0, "note    txt"}},
         {"note.txt", "note-2.txt"}},
        // A number another file has as its own name is passed over, before or after it.
        {"a later file named like a number",
         {{0, "A       TXT"}, {0, "A       TXT"}, {0, "A-2     TXT"}},
         {"a.txt", "a-3.txt", "a-2.txt"}},
        {"an earlier file named like a number",
         {{0, "A-2     TXT"}, {0, "A       TXT"}, {0, "A       TXT"}, {0, "A-3     TXT"}},
         {"a-2.txt", "a.txt", "a-4.txt", "a-3.txt"}},
        {"names made safe meet",
         {{0, "A/      TXT"}, {0, "A:      TXT"}, {0, "A_      TXT"}},
         {"a_.txt", "a_-2.txt", "a_-3.txt"}},
        {"folder names",
         {{0, "..         "}, {0, ".          "}, {0, "_          "}},
         {"_", "_-2", "_-3"}},
    };
    for (const numbering_case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(host_names_of(c.files), c.expected);
    }
}

TEST(HostNames, AWholeDirectoryOfOneNameGetsDistinctNames) {
    std::vector<image_file> files(DIR_ENTRIES, {5, "SAME    TXT"});
    files[40] = {0, "SAME-7  TXT"};
    std::vector<std::string> names = host_names_of(files);
    for (size_t a = 0; a < names.size(); ++a) {
        for (size_t b = a + 1; b < names.size(); ++b) {
            EXPECT_NE(names[a], names[b]) << a << " and " << b;
        }
    }
    EXPECT_EQ(names[0], "same.txt");
    EXPECT_EQ(names[40], "same-7.txt");
    EXPECT_EQ(names[127], "same-128.txt");
}

}  // namespace
