/*
 * Turns a problem found in a directory into one line of text. The problem's kind picks a template
 * from a table, and format_problem_line walks it, copying plain text and replacing placeholders
 * with values from the problem, the directory and the catalog. All output goes through
 * line_builder, which cuts a line that would outgrow its buffer. Entry names come from
 * format_entry_name, which makes unprintable bytes visible.
 */
#include "problem_lines.h"

#include <cstdio>
#include <cstring>

namespace odi {

namespace {

// Every text dskcheck prints about a problem, after "entry N (NAME): " (the image's length has
// no entry). Placeholders: {value} and {detail} as numbers, {value records} and {detail records}
// as "1 record" or "N records", {needed blocks} the blocks that the value's records need, {hex}
// the value as 0xNN, {char} the value as a character, {other} the other entry and its name
// ("this entry" for the same one), {missing} the extents of a gap, {length} the image's length.
// Scripts may read these lines: their wording stays as it is.
struct problem_text {
    problem_kind kind;
    const char* text;
};
constexpr problem_text PROBLEM_TEXTS[] = {
    {problem_kind::IMAGE_LENGTH, "image length {length} bytes, not 819200"},
    {problem_kind::BAD_STATUS, "status {hex} is neither 0xE5 (free) nor a user number 0 to 15"},
    {problem_kind::NAME_CONTROL_CHARACTER, "control character {hex} in the name"},
    {problem_kind::NAME_FORBIDDEN_CHARACTER, "'{char}' in the name, which the system cannot use"},
    {problem_kind::NAME_LOWER_CASE, "lower-case '{char}' in the name, which the system cannot use"},
    {problem_kind::NAME_EMBEDDED_SPACE, "space inside the name, which the system cannot use"},
    {problem_kind::NAME_BLANK, "blank name"},
    {problem_kind::BLOCK_OUT_OF_RANGE, "block {value} outside 2 to 389"},
    {problem_kind::BLOCK_TWICE, "block {value} also listed by {other}"},
    {problem_kind::BLOCK_PAST_END, "block {value} past the end of the image ({length} bytes)"},
    {problem_kind::TOO_MANY_RECORDS, "{value} records, more than 128"},
    {problem_kind::LAST_RECORD_BYTES, "{value} bytes in the last record, more than 128"},
    {problem_kind::TOO_FEW_BLOCKS, "{value records} need {needed blocks}, {detail} listed"},
    {problem_kind::BLOCKS_PAST_RECORDS, "block {value} listed past its {detail records}"},
    {problem_kind::MISSING_EXTENT, "{missing} missing before extent {detail}"},
    {problem_kind::REPEATED_EXTENT, "extent {value} repeats the one at {other}"},
    {problem_kind::SHORT_EXTENT,
     "extent {detail} holds {value records}, not 128, but is not the last"},
    {problem_kind::SAME_NAME, "same name as the file at {other}; the system reads only the first"},
};
// A new kind without a text stops the build here; the equal count also keeps the loop below inside
// the table.
static_assert(sizeof PROBLEM_TEXTS / sizeof PROBLEM_TEXTS[0] == PROBLEM_KIND_COUNT);

// The lookup uses the kind's number as an index, so two swapped rows would print the wrong text
// for both kinds.
constexpr bool texts_in_kind_order() {
    for (uint32_t k = 0; k < PROBLEM_KIND_COUNT; ++k) {
        if (static_cast<uint32_t>(PROBLEM_TEXTS[k].kind) != k) {
            return false;
        }
    }
    return true;
}
static_assert(texts_in_kind_order(), "the table is indexed by kind");

constexpr uint8_t ATTRIBUTE_MASK = 0x7F;

// A line under construction: appends stop at its end, which is always NUL-terminated.
class line_builder {
  public:
    explicit line_builder(char* line) : line_(line) { line_[0] = '\0'; }

    void text(const char* text, size_t size) {
        // The + 1 keeps the last byte of the buffer for the NUL; text beyond that is dropped
        // without a sign.
        for (size_t i = 0; i < size && length_ + 1 < PROBLEM_LINE_SIZE; ++i) {
            line_[length_++] = text[i];
        }
        line_[length_] = '\0';
    }
    void text(const char* text) { this->text(text, std::strlen(text)); }

    void number(long long value) {
        // The longest 64-bit value takes 20 characters with its minus sign, plus the NUL.
        char digits[24];
        int size = std::snprintf(digits, sizeof digits, "%lld", value);
        text(digits, size > 0 ? static_cast<size_t>(size) : 0);
    }

    // Only 1 is singular: 0 gives "0 records".
    void count(uint32_t value, const char* noun) {
        number(value);
        text(" ");
        text(noun);
        if (value != 1) {
            text("s");
        }
    }

    void entry(const uint8_t* directory, uint32_t index) {
        char name[ENTRY_NAME_SIZE];
        format_entry_name(directory + index * DIR_ENTRY_SIZE, name);
        text("entry ");
        number(index);
        text(" (");
        text(name);
        text(")");
    }

    uint32_t length() const { return length_; }

  private:
    char* line_;
    uint32_t length_ = 0;
};

// The name includes its closing brace, so "{value}" does not match "{value records}" and the order
// of the tests does not matter. The size is set even when nothing matches.
bool placeholder_is(const char* at, const char* name, size_t* size) {
    *size = std::strlen(name);
    return std::strncmp(at, name, *size) == 0;
}

}  // namespace

// Writes the name as "12:NAME.EXT" with attribute bits removed and trailing spaces dropped. The
// buffer needs room for the worst case: 3 characters of user prefix, 4 for each of the 11 name
// bytes when all are escaped, the dot and the NUL, 49 in all.
void format_entry_name(const uint8_t* entry_bytes, char name[ENTRY_NAME_SIZE]) {
    uint32_t length = 0;
    auto put = [&](uint8_t byte) {
        // The backslash is escaped too, as \x5C, so that one standing in a name cannot be mistaken
        // for the start of an escape.
        if (byte < 0x20 || byte > 0x7E || byte == '\\') {
            static constexpr char HEX[] = "0123456789ABCDEF";
            name[length++] = '\\';
            name[length++] = 'x';
            name[length++] = HEX[byte >> 4];
            name[length++] = HEX[byte & 0xF];
        } else {
            name[length++] = static_cast<char>(byte);
        }
    };
    // Returns the number of field bytes used, not characters written; 0 means the field is blank.
    // Spaces inside the field are kept, since only the tail is trimmed.
    auto put_field = [&](const uint8_t* field, uint32_t size) {
        uint32_t used = size;
        while (used > 0 && (field[used - 1] & ATTRIBUTE_MASK) == ' ') {
            --used;
        }
        for (uint32_t i = 0; i < used; ++i) {
            put(field[i] & ATTRIBUTE_MASK);
        }
        return used;
    };
    uint8_t status = entry_bytes[STATUS_OFFSET];
    // User 0 and statuses that are no user number get no prefix.
    if (status != 0 && status <= MAX_USER) {
        // A fixed '1' is enough for the tens digit only while MAX_USER stays below 20.
        if (status >= 10) {
            name[length++] = '1';
        }
        name[length++] = static_cast<char>('0' + status % 10);
        name[length++] = ':';
    }
    put_field(entry_bytes + NAME_OFFSET, NAME_SIZE);
    uint32_t dot = length;
    name[length++] = '.';
    // The dot is written before it is known whether an extension follows; for a blank one the
    // length goes back to the dot, and the NUL overwrites it.
    if (put_field(entry_bytes + EXT_OFFSET, EXT_SIZE) == 0) {
        length = dot;
    }
    name[length] = '\0';
}

// Returns the line's length without its NUL. The entry and, where the text names one, the other
// entry must be valid indices into the directory, as their names are read from it.
uint32_t format_problem_line(const directory_problem& problem, const uint8_t directory[DIR_SIZE],
                             const directory_catalog& catalog, char line[PROBLEM_LINE_SIZE]) {
    line_builder out(line);
    if (problem.kind != problem_kind::IMAGE_LENGTH) {
        out.entry(directory, problem.entry);
        out.text(": ");
    }
    const char* text = PROBLEM_TEXTS[static_cast<uint32_t>(problem.kind)].text;
    // Each pass either copies the plain text up to the next brace or handles one placeholder, and
    // moves on by at least one character, so the loop ends.
    for (const char* at = text; *at;) {
        if (*at != '{') {
            const char* brace = std::strchr(at, '{');
            size_t size = brace ? static_cast<size_t>(brace - at) : std::strlen(at);
            out.text(at, size);
            at += size;
            continue;
        }
        size_t size = 0;
        if (placeholder_is(at, "{value}", &size)) {
            out.number(problem.value);
        } else if (placeholder_is(at, "{detail}", &size)) {
            out.number(problem.detail);
        } else if (placeholder_is(at, "{hex}", &size)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(problem.value & 0xFF));
            out.text(hex);
        } else if (placeholder_is(at, "{char}", &size)) {
            char shown = static_cast<char>(problem.value);
            // A single character has no NUL after it, so its size is passed along.
            out.text(&shown, 1);
        } else if (placeholder_is(at, "{value records}", &size)) {
            out.count(problem.value, "record");
        } else if (placeholder_is(at, "{detail records}", &size)) {
            out.count(problem.detail, "record");
        } else if (placeholder_is(at, "{needed blocks}", &size)) {
            // Rounds up to whole blocks: at 16 records to a block, 17 records give (17 + 15) / 16
            // = 2 blocks, and 0 records give 0.
            out.count((problem.value + RECORDS_PER_BLOCK - 1) / RECORDS_PER_BLOCK, "block");
        } else if (placeholder_is(at, "{other}", &size)) {
            // One entry can list the same block twice; naming it again as the other would only
            // repeat the start of the line.
            if (problem.other_entry == problem.entry) {
                out.text("this entry");
            } else {
                out.entry(directory, problem.other_entry);
            }
        } else if (placeholder_is(at, "{length}", &size)) {
            out.number(catalog.image_length);
        } else if (placeholder_is(at, "{missing}", &size)) {
            // The value is the first missing extent and the detail the one found after the gap: 2
            // and 5 give "extents 2 to 4", 2 and 3 give "extent 2".
            uint32_t last = problem.detail - 1;
            out.text(problem.value < last ? "extents " : "extent ");
            out.number(problem.value);
            if (problem.value < last) {
                out.text(" to ");
                out.number(last);
            }
        } else {
            // The size still holds the length of the last name tried, so it is set back to step
            // over the brace alone.
            size = 1;  // a lone brace
            out.text(at, 1);
        }
        at += size;
    }
    return out.length();
}

}  // namespace odi
