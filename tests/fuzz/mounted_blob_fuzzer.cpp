// The blob of a mounted file as it may lie on disk after a crash or a hostile edit, read chunk by chunk as a reader's
// requests reach them, with a known key.
#include <sys/mman.h>
#include <unistd.h>

#include "folder_lock/mount/file_content.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const Secret key(std::string(32, 'f'));  // the key of the seed
    const auto length = encrypted_files::container_plaintext_length(input.size());
    for (const auto claimed : {length.value_or(0), length.value_or(0) + 1}) {
        UniqueFd blob(memfd_create("blob", MFD_CLOEXEC));
        if (!blob || !write_at(blob, 0, input)) return;
        folder_lock::mount::FileContent content;
        if (!content.open_blob(key, std::move(blob), claimed)) continue;
        // Reads of odd sizes at odd places, as a program's requests come.
        std::string piece(40000, '\0');
        for (uint64_t at = 0; at < content.size(); at += 33333) {
            const auto size = std::min<uint64_t>(piece.size(), content.size() - at);
            (void)content.read(at, std::span<char>(piece.data(), size));
        }
    }
}

}  // namespace tavik::fuzzing
