#include "text_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TextForm, EndsAtTheFirstMarkAndTurnsCrLfIntoLineEnds) {
    struct text_case {
        std::string image;
        std::string host;  // on a host whose lines end in LF
    };
    const std::vector<text_case> cases = {
        {"", ""},
        {"one\r\ntwo\r\n", "one\ntwo\n"},
        {"no end", "no end"},
        {"a\rb\nc\r\r\n", "a\rb\nc\r\n"},  // a lone CR or LF stays
        {"last\r", "last\r"},
        {"text\r\n\x1A\x1A\x1A", "text\n"},
        {"\x1A", ""},
        {"cut\r\x1A\n", "cut\r"},
        {std::string("nul\0byte\r\n", 10), std::string("nul\0byte\n", 9)},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.image);
        std::vector<uint8_t> data(c.image.begin(), c.image.end());
        size_t size = to_host_text(data.data(), data.size());
        EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<long>(size)), c.host);
    }
}

}  // namespace
