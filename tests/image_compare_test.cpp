// The comparison's own words: every failed image test reads its place from here.
#include "image_compare.h"

#include <gtest/gtest.h>

#include "image_format/image_format.h"

using namespace odi;

namespace {

TEST(ImageCompare, PlacesAreNamedAsTheLayoutNamesThem) {
    struct place_case {
        size_t offset;
        const char* place;
    };
    // The offsets sit at the edges of the areas and fields, where an off-by-one would show. For
    // instance, 32 * 5 + 11 is byte 11 of entry 5, and the ext starts at byte 9, hence its byte 2.
    const place_case cases[] = {
        {0, "system area byte 0"},
        {SYSTEM_AREA_SIZE - 1, "system area byte 20479"},
        {SYSTEM_AREA_SIZE, "directory entry 0, field status"},
        {SYSTEM_AREA_SIZE + 32 * 5 + 3, "directory entry 5, field name (its byte 2)"},
        {SYSTEM_AREA_SIZE + 32 * 5 + 11, "directory entry 5, field ext (its byte 2)"},
        {SYSTEM_AREA_SIZE + 32 * 64 + 12, "directory entry 64, field extent"},
        {SYSTEM_AREA_SIZE + 13, "directory entry 0, field byte 13"},
        {SYSTEM_AREA_SIZE + 14, "directory entry 0, field byte 14"},
        {SYSTEM_AREA_SIZE + 15, "directory entry 0, field records"},
        {SYSTEM_AREA_SIZE + 32 * 127 + 31, "directory entry 127, field block slot 7 (high byte)"},
        {DIRECTORY_END, "block 2 byte 0"},
        {block_offset(LAST_BLOCK) + BLOCK_SIZE - 1, "block 389 byte 2047"},
        {IMAGE_SIZE, "past the end of a formatted image (byte 819200)"},
    };
    for (const place_case& c : cases) {
        EXPECT_EQ(image_place(c.offset), c.place) << c.offset;
    }
}

TEST(ImageCompare, FailureNamesTheFirstDifferenceAndTheLengths) {
    std::vector<uint8_t> expected(IMAGE_SIZE, FREE_MARK);
    std::vector<uint8_t> actual = expected;
    // Byte 16 of entry 1 is the low byte of its first block slot: 20480 + 32 + 16 = 20528, the
    // offset the message must give.
    actual[SYSTEM_AREA_SIZE + 32 + 16] = 0x07;
    // A later mismatch, which must not move the reported place and appears only in the count.
    actual[DIRECTORY_END + 5] = 0x00;
    // The lost last byte changes the length but not the count of 2, since counting stops at the
    // shorter length.
    actual.resize(IMAGE_SIZE - 1);

    EXPECT_TRUE(same_image(expected, expected));
    EXPECT_EQ(std::string(same_image(actual, expected).message()),
              "lengths differ: actual 819199, expected 819200; first difference at offset 20528, "
              "directory entry 1, field block slot 0 (low byte): actual 0x07, expected 0xE5 (2 "
              "bytes differ within the common length)");
    actual = expected;
    // Now one image is the other plus a byte. Nothing differs in the shared part, so the place is
    // the shorter length, 819200, one side has no byte there, and the message ends without a
    // count.
    actual.push_back(0);
    EXPECT_EQ(std::string(same_image(expected, actual).message()),
              "lengths differ: actual 819200, expected 819201; first difference at offset "
              "819200, past the end of a formatted image (byte 819200): actual no byte (the "
              "image ends before it), expected 0x00");
}

}  // namespace
