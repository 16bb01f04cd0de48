// Image comparisons that say where two images part: the first differing offset, named as the
// image's layout names it, the bytes found there, and both lengths when they differ.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where `offset` lies: "system area byte N", "directory entry N, field F", "block N byte M", or
// "past the end of a formatted image (byte N)".
std::string image_place(size_t offset);

// Use as EXPECT_TRUE(same_image(actual, expected)).
::testing::AssertionResult same_image(const std::vector<uint8_t>& actual,
                                      const std::vector<uint8_t>& expected);

// The same for a file's contents (read back from an image): places are plain byte offsets.
::testing::AssertionResult same_file_bytes(const std::vector<uint8_t>& actual,
                                           const std::vector<uint8_t>& expected);
