// Texts that people paste: a colleague's recipient code, and a recovery key.
#include "encrypted_files/recovery.h"
#include "fuzz.h"
#include "share/recipient_code.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    (void)share::parse_recipient_code(input);
    (void)share::parse_public_key_hex(input);
    (void)encrypted_files::decode_recovery_key(input);
}

}  // namespace tavik::fuzzing
