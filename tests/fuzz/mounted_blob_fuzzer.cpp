// The blob of a mounted file as it may lie on disk after a crash or a hostile edit, read chunk by chunk as a reader's
// requests reach them, with a known key.
#include <sys/mman.h>
#include <unistd.h>

#include "folder_lock/mount/file_content.h"
#include "fuzz.h"

namespace tavik::fuzzing {
namespace {

const Secret key(std::string(32, 'f'));  // the key of the seed

/// Reads of the largest size once, before the first input: the buffers that a thread keeps for its next request
/// grow then, where libFuzzer would take their growth for a leak.
const bool warmed = [] {
    std::string container;
    (void)encrypted_files::write_cipher_bytes(key, encrypted_files::plain_payload, std::string(3 << 20, 'w'),
                                              container);
    UniqueFd blob(memfd_create("blob", MFD_CLOEXEC));
    (void)write_at(blob, 0, container);
    folder_lock::mount::FileContent content;
    (void)content.open_blob(key, std::move(blob), 3 << 20);
    std::string piece((1 << 20) + 1, '\0');
    (void)content.read(1, piece);
    return true;
}();

}  // namespace

void fuzz(std::string_view input) {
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
