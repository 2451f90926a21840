// A server's body, read piece by piece, must give the window that the whole body gives, with no piece of a secret.
#include "base/masking.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    if (input.size() < 3) return;
    const size_t start = static_cast<unsigned char>(input[0]);
    const size_t bytes = static_cast<unsigned char>(input[1]) % 64 + 1;
    input.remove_prefix(2);
    constexpr std::string_view secret = "sk-0123456789-密钥";
    const auto forms = prepare_secret_variants(secret_redaction_variants(secret));
    // The first byte that is left chooses the pieces: the body is what follows it.
    const auto whole = masked_piece(forms, input.substr(1), start, bytes);
    MaskedPieceReader reader(forms, start, bytes);
    in_pieces(input, [&](std::string_view piece) { reader.add(piece); });
    const auto read = reader.finish();
    if (read.text != whole.text || read.start != whole.start || read.end != whole.end || read.total != whole.total)
        __builtin_trap();
    if (whole.text.find(secret) != std::string::npos) __builtin_trap();
}

}  // namespace tavik::fuzzing
