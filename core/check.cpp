/*
 * Formats the catalog's stored problems in turn and hands each line to the sink.
 */
#include "core.h"
#include "problem_lines.h"

namespace odi {

uint32_t check_directory(const image_directory& directory, line_sink& sink) {
    const directory_catalog& catalog = directory.catalog;
    uint32_t stored = catalog.problem_count < MAX_PROBLEMS ? catalog.problem_count : MAX_PROBLEMS;
    char line[PROBLEM_LINE_SIZE];
    for (uint32_t p = 0; p < stored; ++p) {
        const directory_problem& problem = catalog.problems[p];
        uint32_t length = format_problem_line(problem, directory.directory, catalog, line);
        sink.line(line, length);
    }
    // May exceed the lines sent: the catalog counts beyond MAX_PROBLEMS but stores no more.
    return catalog.problem_count;
}

}  // namespace odi
