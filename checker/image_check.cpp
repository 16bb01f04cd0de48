/*
 * Checks the directory of one image and prints the problems found, then a verdict, on standard
 * output. run_dskcheck loads the image under a shared lock and passes it to check_directory with a
 * report_output, which gathers the lines and writes them out when its buffer is full. A failed
 * write is remembered while the check goes on, and the last flush tells whether the report got out
 * whole.
 */
#include "image_check.h"

#include <cstring>

#include "catalog/catalog.h"
#include "catalog/unix_command_line.h"
#include "core/core.h"
#include "messages/messages.h"

namespace odi {

namespace {

constexpr const char* PROGRAM = "dskcheck";
constexpr const char* USAGE = "usage: dskcheck <ODI_filename>";
constexpr unix_program COMMAND = {PROGRAM, USAGE};

// The report leaves in as few writes as its size allows.
class report_output final : public line_sink {
  public:
    void line(const char* text, size_t size) override {
        emit(text, size);
        emit("\n", 1);
    }

    void emit(const char* text, size_t size) {
        while (size > 0) {
            if (length_ == sizeof buffer_) {
                flush();
            }
            // A text may be split: with 16,380 bytes held, a text of 10 puts in 4, then the next
            // pass flushes and takes the other 6.
            size_t room = sizeof buffer_ - length_;
            size_t part = size < room ? size : room;
            std::memcpy(buffer_ + length_, text, part);
            length_ += part;
            text += part;
            size -= part;
        }
    }

    // False once a write has failed (reported once).
    bool flush() {
        if (length_ > 0 && !failed_ && !write_fully(standard_output(), buffer_, length_)) {
            report(PROGRAM, "standard output", "%s", last_error_reason());
            failed_ = true;
        }
        // Emptied after a failure too, so that emit finds room again and its loop ends.
        length_ = 0;
        return !failed_;
    }

  private:
    char buffer_[16384];
    size_t length_ = 0;
    bool failed_ = false;
};

}  // namespace

int run_dskcheck(int argc, char** argv) {
    const char* argument = nullptr;
    int option_status = 0;
    int position = 0;
    for (int option; (option = next_unix_option(COMMAND, argc, argv, "", &argument, &option_status,
                                                &position)) != OPTIONS_END;) {
        switch (option) {
            case RUN_OVER:
                return option_status;
        }
    }
    int operand = position;
    // Without an operand the position equals argc, and with two it is argc - 2; both are usage
    // errors.
    if (operand != argc - 1) {
        return usage_error(COMMAND);
    }
    const char* path = argv[operand];
    loaded_image image;
    if (!load_image(PROGRAM, path, open_mode::READ, lock_kind::SHARED, image_use::READ, &image)) {
        return FAILURE_STATUS;
    }
    report_output output;
    uint32_t problems = check_directory(image, output);
    char verdict[4200];
    output.emit(verdict, format_check_verdict(path, problems, verdict, sizeof verdict));
    bool written = output.flush();
    // The shared lock is held for the whole run, as for every reader.
    image.close();
    // A sound image whose verdict could not be written fails as well.
    return written && problems == 0 ? 0 : FAILURE_STATUS;
}

}  // namespace odi
