// What another program puts on the clipboard as a list of files, which the clipboard watch reads.
#include "fuzz.h"
#include "platform/linux/selection_clipboard.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    for (const bool gnome_list : {false, true}) {
        for (const auto& path : platform::copied_files_in(input, gnome_list)) {
            if (!path.is_absolute()) __builtin_trap();
        }
    }
}

}  // namespace tavik::fuzzing
