/*
 * Runs to_host_text on copies of short texts and compares the bytes it keeps, each expected text
 * written once for whatever line end the host has.
 */
#include "text_form.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace odi;

namespace {

// `text` with each '$' made the host's line end.
std::string with_line_ends(const std::string& text) {
    std::string host;
    for (char c : text) {
        host += c == '$' ? std::string(HOST_LINE_END) : std::string(1, c);
    }
    return host;
}

TEST(TextForm, EndsAtTheFirstMarkAndTurnsCrLfIntoLineEnds) {
    struct text_case {
        std::string image;
        std::string host;  // '$' stands for the host's line end
    };
    // In "c\r\r\n" the first CR has another CR after it and stays; only the second pairs with the
    // LF. The NUL row gives its lengths, 10 and 9, because a C string would end at the NUL.
    const std::vector<text_case> cases = {
        {"", ""},
        {"one\r\ntwo\r\n", "one$two$"},
        {"no end", "no end"},
        {"a\rb\nc\r\r\n", "a\rb\nc\r$"},  // a lone CR or LF stays
        {"last\r", "last\r"},
        {"text\r\n\x1A\x1A\x1A", "text$"},
        {"\x1A", ""},
        {"cut\r\x1A\n", "cut\r"},
        {std::string("nul\0byte\r\n", 10), std::string("nul\0byte$", 9)},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.image);
        std::vector<uint8_t> data(c.image.begin(), c.image.end());
        size_t size = to_host_text(data.data(), data.size());
        // The vector keeps its old length, so bytes past `size` are leftovers.
        EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<long>(size)),
                  with_line_ends(c.host));
    }
}

}  // namespace
