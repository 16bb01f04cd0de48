#include "text_form.h"

#include "image_format/image_format.h"
#include "platform/platform.h"

namespace odi {

namespace {

constexpr size_t LINE_END_SIZE = sizeof HOST_LINE_END - 1;
// In place: a line end never takes more room than the CR LF it replaces.
static_assert(LINE_END_SIZE >= 1 && LINE_END_SIZE <= 2);

}  // namespace

size_t to_host_text(uint8_t* data, size_t size) {
    size_t kept = 0;
    for (size_t i = 0; i < size && data[i] != CPM_EOF; ++i) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') {
            for (size_t k = 0; k < LINE_END_SIZE; ++k) {
                data[kept++] = static_cast<uint8_t>(HOST_LINE_END[k]);
            }
            ++i;
        } else {
            data[kept++] = data[i];
        }
    }
    return kept;
}

}  // namespace odi
