/*
 * Two byte vectors are walked side by side, and the outcome becomes a gtest result whose failure
 * message names the first difference. Both public comparisons go through compare and differ only
 * in the function they hand it to turn an offset into words. For images, image_place splits the
 * offset by the disk layout and leaves the bytes of a directory entry to field_of_entry_byte; for
 * plain files, file_place gives the bare offset. No state is kept between calls.
 */
#include "image_compare.h"

#include <cstdio>

#include "image_format/image_format.h"

using namespace odi;

namespace {

// `at` counts from the start of one entry. The tests climb through the layout, so each range
// relies on the ones before it: byte 3 is past the status and below EXT_OFFSET, which makes it
// byte 2 of the name, counted from 0.
std::string field_of_entry_byte(uint32_t at) {
    char text[48];
    if (at == STATUS_OFFSET) {
        return "status";
    }
    if (at < EXT_OFFSET) {
        std::snprintf(text, sizeof text, "name (its byte %u)", at - NAME_OFFSET);
    } else if (at < EXTENT_OFFSET) {
        std::snprintf(text, sizeof text, "ext (its byte %u)", at - EXT_OFFSET);
    } else if (at == EXTENT_OFFSET) {
        return "extent";
    } else if (at == RECORDS_OFFSET) {
        return "records";
    } else if (at < BLOCKS_OFFSET) {
        std::snprintf(text, sizeof text, "byte %u", at);
    } else {
        // A slot is two bytes, low byte first: entry byte 31 gives slot_byte 15, so slot 7, high
        // byte.
        uint32_t slot_byte = at - BLOCKS_OFFSET;
        std::snprintf(text, sizeof text, "block slot %u (%s byte)", slot_byte / 2,
                      slot_byte % 2 == 0 ? "low" : "high");
    }
    return text;
}

std::string byte_at(const std::vector<uint8_t>& image, size_t offset) {
    // Reached when one vector is a prefix of the other: the first difference then lies just past
    // the shorter one, where reading would be out of bounds.
    if (offset >= image.size()) {
        return "no byte (the image ends before it)";
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", image[offset]);
    return text;
}

}  // namespace

std::string image_place(size_t offset) {
    char text[96];
    if (offset < SYSTEM_AREA_SIZE) {
        std::snprintf(text, sizeof text, "system area byte %zu", offset);
    } else if (offset < DIRECTORY_END) {
        size_t at = offset - SYSTEM_AREA_SIZE;
        std::snprintf(text, sizeof text, "directory entry %zu, field %s", at / DIR_ENTRY_SIZE,
                      field_of_entry_byte(static_cast<uint32_t>(at % DIR_ENTRY_SIZE)).c_str());
    } else if (offset < IMAGE_SIZE) {
        // Blocks are counted from the end of the system area, so the directory takes up blocks 0
        // and 1 and the first byte after it is block 2 byte 0.
        size_t at = offset - SYSTEM_AREA_SIZE;
        std::snprintf(text, sizeof text, "block %zu byte %zu", at / BLOCK_SIZE, at % BLOCK_SIZE);
    } else {
        std::snprintf(text, sizeof text, "past the end of a formatted image (byte %zu)", offset);
    }
    return text;
}

namespace {

::testing::AssertionResult compare(const std::vector<uint8_t>& actual,
                                   const std::vector<uint8_t>& expected,
                                   std::string (*place)(size_t)) {
    size_t common = actual.size() < expected.size() ? actual.size() : expected.size();
    // If the shared part has no mismatch, this start value stands, and the difference is placed
    // where the shorter vector ends.
    size_t first = common;
    size_t differing = 0;
    for (size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            // Only the first mismatch moves `first`; the loop still runs to the end to count the
            // rest.
            first = differing == 0 ? i : first;
            ++differing;
        }
    }
    if (differing == 0 && actual.size() == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    if (actual.size() != expected.size()) {
        result << "lengths differ: actual " << actual.size() << ", expected " << expected.size()
               << "; ";
    }
    result << "first difference at offset " << first << ", " << place(first) << ": actual "
           << byte_at(actual, first) << ", expected " << byte_at(expected, first);
    // A single mismatch is already described in full, and with none only the lengths differ, so
    // the count is added from two upwards.
    if (differing > 1) {
        result << " (" << differing << " bytes differ within the common length)";
    }
    return result;
}

std::string file_place(size_t offset) {
    return "file byte " + std::to_string(offset);
}

}  // namespace

::testing::AssertionResult same_image(const std::vector<uint8_t>& actual,
                                      const std::vector<uint8_t>& expected) {
    return compare(actual, expected, image_place);
}

::testing::AssertionResult same_file_bytes(const std::vector<uint8_t>& actual,
                                           const std::vector<uint8_t>& expected) {
    return compare(actual, expected, file_place);
}
