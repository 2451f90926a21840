// A server's body, read piece by piece, must give the window of the whole body masked, with no piece of a secret.
#include <unicode/utf8.h>

#include <array>

#include "base/masking.h"
#include "base/text.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    if (input.size() < 3) return;
    // Secrets that repeat themselves make the place where matches fall depend on where a run of them began.
    constexpr std::array<std::string_view, 4> secrets = {"sk-0123456789-密钥", "abcabcabcabc", "aaaaaaaaaaaa",
                                                         "xyxyxyxyxyxy"};
    const size_t start = static_cast<unsigned char>(input[0]);
    const auto choice = static_cast<unsigned char>(input[1]);
    const size_t bytes = choice % 64 + 1;
    const auto secret = secrets[choice / 64];
    input.remove_prefix(2);
    const auto forms = prepare_secret_variants(secret_echo_variants(secret));
    // The first byte that is left chooses the pieces: the body is what follows it.
    const auto body = input.substr(1);
    const auto text = to_utf8_lossy(body);
    const auto spans = secret_spans(forms, text);

    MaskedPieceReader reader(forms, start, bytes);
    // A batch of one settles after every piece, as a long body does after each of its batches.
    SecretSpanStream stream(forms, 1);
    std::vector<std::pair<size_t, size_t>> streamed;
    const auto gather = [&](const auto& found) { streamed.insert(streamed.end(), found.begin(), found.end()); };
    // The stream is of text already: it takes a body that is UTF-8 as it stands.
    const bool whole_utf8 = is_utf8(body);
    in_pieces(input, [&](std::string_view piece) {
        reader.add(piece);
        if (whole_utf8) gather(stream.add(piece));
    });
    const auto read = reader.finish();
    if (whole_utf8) {
        gather(stream.finish());
        if (streamed != spans) __builtin_trap();
    }

    size_t from = std::min(start, text.size());
    while (from < text.size() && U8_IS_TRAIL(text[from])) ++from;
    size_t end = std::min(from + bytes, text.size());
    while (end > from && end < text.size() && U8_IS_TRAIL(text[end])) --end;
    if (read.start != from || read.end != end || read.total != text.size()) __builtin_trap();
    if (read.text != masked_slice(spans, text, 0, from, end)) __builtin_trap();
    if (read.text.find(secret) != std::string::npos) __builtin_trap();
}

}  // namespace tavik::fuzzing
