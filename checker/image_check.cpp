#include "image_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/reader_options.h"
#include "messages/messages.h"
#include "problem_lines.h"

namespace odi {

namespace {

constexpr const char* PROGRAM = "dskcheck";
constexpr const char* USAGE = "usage: dskcheck <ODI_filename>";
constexpr reader_program READER = {PROGRAM, USAGE};

loaded_image image;

// The report leaves in as few writes as its size allows.
char output[16384];
size_t output_length = 0;
bool output_failed = false;

void flush_output() {
    if (output_length > 0 && !output_failed &&
        !write_fully(standard_output(), output, output_length)) {
        report(PROGRAM, "standard output", "%s", last_error_reason());
        output_failed = true;
    }
    output_length = 0;
}

void emit(const char* text, size_t size) {
    while (size > 0) {
        if (output_length == sizeof output) {
            flush_output();
        }
        size_t room = sizeof output - output_length;
        size_t part = size < room ? size : room;
        std::memcpy(output + output_length, text, part);
        output_length += part;
        text += part;
        size -= part;
    }
}

void emit(const char* text) {
    emit(text, std::strlen(text));
}

}  // namespace

int run_dskcheck(int argc, char** argv) {
    const char* argument = nullptr;
    int option_status = 0;
    for (int option; (option = next_reader_option(READER, argc, argv, "", &argument,
                                                  &option_status)) != OPTIONS_END;) {
        switch (option) {
            case RUN_OVER:
                return option_status;
        }
    }
    int operand = first_operand();
    if (operand != argc - 1) {
        return usage_error(READER);
    }
    const char* path = argv[operand];
    if (!load_image(PROGRAM, path, open_mode::READ, lock_kind::SHARED, &image)) {
        return FAILURE_STATUS;
    }
    const directory_catalog& catalog = image.catalog;
    uint32_t problems = catalog.problem_count;
    uint32_t stored = catalog.problem_count < MAX_PROBLEMS ? catalog.problem_count : MAX_PROBLEMS;
    char line[PROBLEM_LINE_SIZE + 1];
    for (uint32_t p = 0; p < stored; ++p) {
        const directory_problem& problem = catalog.problems[p];
        uint32_t length = format_problem_line(problem, image.directory, catalog, line);
        line[length] = '\n';
        emit(line, length + 1);
    }
    emit(path);
    if (problems == 0) {
        emit(": clean\n");
    } else {
        int length = std::snprintf(line, sizeof line, ": %u problem%s\n",
                                   static_cast<unsigned>(problems), problems == 1 ? "" : "s");
        emit(line, static_cast<size_t>(length));
    }
    flush_output();
    // The shared lock is held for the whole run, as for every reader.
    close_file(image.file);
    image.file = NO_FILE;
    if (output_failed) {
        return FAILURE_STATUS;
    }
    return problems == 0 ? 0 : FAILURE_STATUS;
}

}  // namespace odi
