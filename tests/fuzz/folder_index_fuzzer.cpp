// What an encrypted folder keeps beside its blobs: the directory index, the decoy manifest, and the sealed index as
// it may lie on disk after a crash or a hostile edit.
#include "encrypted_files/container.h"
#include "folder_lock/decoys.h"
#include "folder_lock/volume/dir_index.h"
#include "fuzz.h"

namespace tavik::fuzzing {
namespace {

/// What is read writes back to text that reads as the same index.
void read_index(std::string_view text) {
    const auto read = folder_lock::decode_dir_index(text);
    if (!read) return;
    const auto again = folder_lock::decode_dir_index(folder_lock::encode_dir_index(*read));
    if (!again || again->e != read->e) __builtin_trap();
}

/// The rest sealed as an index, then damaged at the place and with the bits of the first three bytes (none: cut
/// there): it is refused, or read as itself or, cut right after whole chunks, as their plaintext. It is never read as
/// some other index. (The header's flags are outside what the key seals, so a change there alone still opens.)
void damage_sealed(std::string_view input) {
    if (input.size() < 3) return;
    const auto at =
        static_cast<size_t>(static_cast<unsigned char>(input[0]) << 8 | static_cast<unsigned char>(input[1]));
    const auto bits = static_cast<char>(input[2]);
    const auto plaintext = input.substr(3);
    const Secret key(std::string(32, 'k'));
    std::string sealed;
    if (!encrypted_files::write_cipher_bytes(key, encrypted_files::directory_index_payload, plaintext, sealed)) {
        __builtin_trap();
    }
    if (at >= sealed.size()) return;
    if (bits == 0) {
        sealed.resize(at);
    } else {
        sealed[at] = static_cast<char>(sealed[at] ^ bits);
    }
    const auto opened = encrypted_files::read_cipher_bytes(key, sealed);
    if (!opened) return;
    const auto& text = opened->expose();
    if (bits != 0 ? text != plaintext : !plaintext.starts_with(text)) __builtin_trap();
    read_index(text);
}

}  // namespace

/// The first byte chooses what the rest is.
void fuzz(std::string_view input) {
    if (input.empty()) return;
    const auto rest = input.substr(1);
    switch (input[0]) {
        case 'i':
            return read_index(rest);
        case 'm':
            (void)parse_record<folder_lock::DecoyManifest>(rest);
            return;
        case 's':
            return damage_sealed(rest);
        default:
            read_index(input);
            (void)parse_record<folder_lock::DecoyManifest>(input);
    }
}

}  // namespace tavik::fuzzing
