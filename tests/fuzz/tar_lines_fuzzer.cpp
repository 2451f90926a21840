// A name from an archive that anyone may have made, as tar's verbose lines write it: whatever its bytes, it is shown
// as UTF-8 without a control character, and a backslash only ever begins an escape.
#include <cstdlib>

#include "archive/tracked_run.h"
#include "base/text.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const auto shown = archive::as_tar_prints(input);
    if (valid_utf8_length(shown) != shown.size()) std::abort();
    for (size_t at = 0; at < shown.size(); ++at) {
        const auto byte = static_cast<unsigned char>(shown[at]);
        if (byte < 0x20 || byte == 0x7F) std::abort();
        if (byte == '\\' && ++at == shown.size()) std::abort();
    }
}

}  // namespace tavik::fuzzing
