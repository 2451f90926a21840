// An encrypted file as it may lie on disk after a crash or a hostile edit: read with a known key.
#include "encrypted_files/byte_stream.h"
#include "encrypted_files/container.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const Secret key(std::string(32, 'f'));  // the key of the seed
    (void)encrypted_files::read_cipher_bytes(key, input);
    (void)encrypted_files::read_cipher_bytes(key, input, input.size());
    encrypted_files::BytesSource source(input);
    (void)encrypted_files::verify_cipher_stream(key, source);
    (void)encrypted_files::container_plaintext_length(input.size());
}

}  // namespace tavik::fuzzing
