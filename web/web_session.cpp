// The page's side of the family's jobs: C functions that the page's script calls in the wasm.
// A session holds the image in memory and its decoded directory. Every job that writes runs on
// a copy of the image, and the copy takes the image's place only when the job succeeded, so a
// failure leaves the page's image exactly as it was. Texts are the programs' own (messages/),
// handed to the script as UTF-8 lines, each ending in a newline.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "extractor/host_names.h"
#include "extractor/text_form.h"
#include "messages/texts.h"

namespace odi {

namespace {

// What a job tells the script.
enum job_status : int { JOB_DONE = 0, JOB_FAILED = 1, JOB_ASKS = 2 };

struct session {
    memory_store image;
    image_directory directory;  // of `image`, decoded after every change
    bool has_image = false;
    std::string image_name;
    std::vector<uint8_t> input;   // bytes the script hands in
    std::vector<uint8_t> output;  // room for a file's bytes, for the script to take
    uint32_t output_size = 0;
    std::string text;  // lines for the script to take
};

void add_text(session& s, const char* text, size_t size) {
    s.text.append(text, size);
}

void add_line(session& s, const char* text) {
    s.text.append(text);
    s.text.push_back('\n');
}

// A reader's failure, as the read-side programs say it: "NAME: reason" (the program's name is
// the page's own, so it is left out).
void add_reader_failure(session& s, const job_result& result, const char* file_name) {
    reader_failure failure = describe_reader_failure(result);
    s.text.append(failure.names_file && file_name ? file_name : s.image_name.c_str());
    s.text.append(": ");
    add_line(s, failure.reason);
    if (failure.undo_line[0] != '\0') {
        s.text.append(failure.names_file && file_name ? file_name : s.image_name.c_str());
        s.text.append(": ");
        add_line(s, failure.undo_line);
    }
}

class text_sink final : public line_sink {
  public:
    explicit text_sink(session& s) : s_(s) {}
    void line(const char* text, size_t size) override {
        add_text(s_, text, size);
        add_text(s_, "\n", 1);
    }

  private:
    session& s_;
};

void shown_name(const file_chain& file, char shown[SHOWN_NAME_SIZE]) {
    format_shown_name(file, shown, true, shown_bytes::PRINTABLE);
}

// Takes `store` as the session's image when its directory can be read.
bool adopt(session& s, memory_store& store, const char* name) {
    image_directory* directory = new image_directory;
    job_result result = read_image_directory(store, image_use::READ, directory);
    if (!result.ok()) {
        std::string old_name = s.image_name;
        s.image_name = name;
        add_reader_failure(s, result, nullptr);
        s.image_name = old_name;
        delete directory;
        return false;
    }
    s.image.bytes().swap(store.bytes());
    std::memcpy(&s.directory, directory, sizeof *directory);
    delete directory;
    s.image_name = name;
    s.has_image = true;
    return true;
}

// After a job on `work` succeeded: it becomes the image, and its directory is read again.
void commit(session& s, memory_store& work) {
    s.image.bytes().swap(work.bytes());
    job_result result = read_image_directory(s.image, image_use::READ, &s.directory);
    (void)result;  // the job just wrote this directory whole: it reads back
}

}  // namespace

}  // namespace odi

using odi::session;

extern "C" {

session* odi_session_new() {
    return new session;
}

void odi_session_delete(session* s) {
    delete s;
}

// Room for `size` bytes of input, filled by the script before a job.
uint8_t* odi_input(session* s, uint32_t size) {
    s->input.assign(size, 0);
    return s->input.data();
}

const char* odi_text(session* s) {
    return s->text.c_str();
}

const uint8_t* odi_output(session* s) {
    return s->output.data();
}

uint32_t odi_output_size(session* s) {
    return s->output_size;
}

const uint8_t* odi_image(session* s) {
    return s->image.bytes().data();
}

uint32_t odi_image_size(session* s) {
    return static_cast<uint32_t>(s->image.bytes().size());
}

int odi_has_image(session* s) {
    return s->has_image ? 1 : 0;
}

// Opens the input as the image called `name`.
int odi_open(session* s, const char* name) {
    s->text.clear();
    odi::memory_store store(s->input);
    s->input.clear();
    return adopt(*s, store, name) ? odi::JOB_DONE : odi::JOB_FAILED;
}

// dsk_init: a new image called `image_name` from the system file in the input. A system file
// that does not start as one asks first: JOB_ASKS with the question, until `confirmed`.
int odi_make(session* s, const char* image_name, const char* system_name, int confirmed) {
    using namespace odi;
    s->text.clear();
    if (s->input.size() < SYSTEM_AREA_SIZE) {
        char line[4096];
        std::snprintf(line, sizeof line, dsk_init_text::WRONG_SIZE, system_name,
                      static_cast<int>(SYSTEM_AREA_SIZE), static_cast<int>(s->input.size()));
        add_line(*s, line);
        return JOB_FAILED;
    }
    if (!looks_like_system(s->input.data()) && !confirmed) {
        char line[4096];
        std::snprintf(line, sizeof line, dsk_init_text::NO_SYSTEM, system_name);
        add_line(*s, line);
        return JOB_ASKS;
    }
    memory_store work;
    add_line(*s, dsk_init_text::FORMATTING);
    job_result result = fill_empty_image(work);
    if (result.ok()) {
        add_line(*s, dsk_init_text::WRITING_SYSTEM);
        result = write_system_area(work, s->input.data());
    }
    if (!result.ok() || !adopt(*s, work, image_name)) {
        char line[4096];
        std::snprintf(line, sizeof line, dsk_init_text::WRITE_ERROR, image_name);
        add_line(*s, line);
        return JOB_FAILED;
    }
    add_line(*s, dsk_init_text::DONE);
    return JOB_DONE;
}

// dskput: the input as the host file `host_name`; its entry name is made as dskput makes it.
int odi_put(session* s, const char* host_name) {
    using namespace odi;
    s->text.clear();
    memory_store work(s->image.bytes());
    memory_source source(s->input.data(), s->input.size());
    job_result result = put_file(work, entry_name_of_path(host_name), source);
    s->input.clear();
    if (!result.ok()) {
        char line[4096];
        size_t length =
            format_put_failure(result, host_name, s->image_name.c_str(), line, sizeof line);
        // The bell of "Disk full !" rings on a terminal; a page shows the words.
        while (length > 0 && line[length - 1] == '\a') {
            --length;
        }
        add_text(*s, line, length);
        add_text(*s, "\n", 1);
        return JOB_FAILED;
    }
    commit(*s, work);
    return JOB_DONE;
}

// dskrm: erases the files whose byte in the input (one a file, listing order) is not 0.
int odi_remove(session* s) {
    using namespace odi;
    s->text.clear();
    bool chosen[DIR_ENTRIES] = {};
    for (uint32_t f = 0; f < s->directory.catalog.file_count && f < s->input.size(); ++f) {
        chosen[f] = s->input[f] != 0;
    }
    s->input.clear();
    memory_store work(s->image.bytes());
    job_result result = remove_files(work, s->directory, chosen);
    if (!result.ok()) {
        add_reader_failure(*s, result, nullptr);
        return JOB_FAILED;
    }
    commit(*s, work);
    return JOB_DONE;
}

// dskls -l: one line a file, then the summary. A fragment is no file the system can open, and
// dskls leaves it out: so does this (dskcheck names it).
int odi_list(session* s) {
    using namespace odi;
    s->text.clear();
    const directory_catalog& catalog = s->directory.catalog;
    char line[LISTING_LINE_SIZE];
    uint32_t listed = 0;
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        if (!is_fragment(catalog.files[f])) {
            add_text(*s, line, format_listing_line(catalog.files[f], true, line));
            ++listed;
        }
    }
    add_text(*s, line, format_listing_summary(listed, catalog, line));
    return JOB_DONE;
}

// Whether file `file` of the catalog is in the listing: the listing's files are the catalog's in
// its order, fragments left out.
int odi_listed(session* s, uint32_t file) {
    const odi::directory_catalog& catalog = s->directory.catalog;
    return file < catalog.file_count && !odi::is_fragment(catalog.files[file]) ? 1 : 0;
}

// The names dskget gives the files on the host, one a line, in listing order.
int odi_host_names(session* s) {
    using namespace odi;
    s->text.clear();
    const directory_catalog& catalog = s->directory.catalog;
    char(*names)[HOST_NAME_SIZE] = new char[DIR_ENTRIES][HOST_NAME_SIZE];
    name_host_files(catalog, names);
    for (uint32_t f = 0; f < catalog.file_count; ++f) {
        add_line(*s, names[f]);
    }
    delete[] names;
    return JOB_DONE;
}

// dskcheck: a line for each problem, then the verdict. Returns the number of problems.
int odi_check(session* s) {
    using namespace odi;
    s->text.clear();
    text_sink sink(*s);
    uint32_t problems = check_directory(s->directory, sink);
    char line[4096];
    add_text(*s, line, format_check_verdict(s->image_name.c_str(), problems, line, sizeof line));
    return static_cast<int>(problems);
}

// dskget -c [-t]: file `file`'s bytes into the output.
int odi_get(session* s, uint32_t file, int text_form) {
    using namespace odi;
    s->text.clear();
    s->output.resize(MAX_FILE_SIZE);
    s->output_size = 0;
    uint32_t size = 0;
    job_result result = read_file(s->image, s->directory, file, s->output.data(), &size);
    if (!result.ok()) {
        char shown[SHOWN_NAME_SIZE] = "";
        if (file < s->directory.catalog.file_count) {
            shown_name(s->directory.catalog.files[file], shown);
        }
        add_reader_failure(*s, result, shown);
        return JOB_FAILED;
    }
    if (text_form) {
        size = static_cast<uint32_t>(to_host_text(s->output.data(), size));
    }
    s->output_size = size;
    return JOB_DONE;
}

}  // extern "C"
