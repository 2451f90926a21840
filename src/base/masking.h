#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

/// Stands for a secret of any length.
inline constexpr std::string_view secret_mask = "●●●●●●●●";
/// Masking anything shorter would hit ordinary words.
inline constexpr size_t min_masked_secret_bytes = 8;

/// The forms in which a secret may come back: itself, percent-encoded, in base64 and JSON-escaped, each once.
/// None for a secret too short to mask.
std::vector<std::string> secret_redaction_variants(std::string_view secret);

/// Those, then the base64 characters that the secret alone decides wherever it starts inside an encoded text, in the
/// standard and the URL-safe alphabet: a peer that writes its own text about what it was sent may echo a header such
/// as "Authorization: Bearer <secret>" in base64. Not for a body whose base64 is still to be decoded, which masking
/// these would break: mask what it decodes to instead.
std::vector<std::string> secret_echo_variants(std::string_view secret);

/// Drops short and repeated variants, and puts the longest first so that a secret which holds another is masked whole.
std::vector<std::string> prepare_secret_variants(std::vector<std::string> variants);

/// Where `mask_secret_occurrences` masks: sorted spans [first, second) that don't overlap. Each form, longest first,
/// is found from left to right in what the longer ones left.
std::vector<std::pair<size_t, size_t>> secret_spans(std::span<const std::string> prepared_variants,
                                                    std::string_view text);

std::string mask_secret_occurrences(std::span<const std::string> prepared_variants, std::string_view text);

/// Bytes [from, end) of a text masked at the spans of the whole of it, as masking the whole shows them: a span that an
/// edge cuts is one mask at that edge. `text` holds the text from `text_from` on, [from, end) at least.
std::string masked_slice(std::span<const std::pair<size_t, size_t>> spans, std::string_view text, size_t text_from,
                         size_t from, size_t end);

/// `to_utf8_lossy` of bytes, read piece by piece without being written out whole: a large body is held once.
class LossyUtf8 {
public:
    explicit LossyUtf8(std::string_view bytes);

    size_t size() const { return size_; }
    /// Bytes [from, from + count) of the text, fewer at its end; a piece may begin or end inside a character.
    std::string substr(size_t from, size_t count) const;

private:
    std::string_view bytes_;
    size_t size_ = 0;
    /// Whether the bytes are UTF-8 already, and so the text itself.
    bool valid_ = true;
};

/// A window of an outside text as a tool shows it.
struct MaskedPiece {
    std::string text;  ///< Masked.
    /// Where it begins in the whole text as UTF-8, moved forward to a character's start.
    size_t start = 0;
    /// Where it ends there: at most the bytes asked for after `start`, on a character's boundary.
    size_t end = 0;
    /// The whole text's length.
    size_t total = 0;
};

/// Bytes [start, start + bytes) of `to_utf8_lossy(outside_bytes)`, cut on characters and masked exactly as the whole
/// text is: a form that an edge cuts is masked whole at that edge. Neither the text nor a masked copy of it is made
/// whole, so a body is held once.
MaskedPiece masked_piece(std::span<const std::string> prepared_variants, std::string_view outside_bytes, size_t start,
                         size_t bytes);

/// The spans that `secret_spans` finds in a whole text, found in a text that arrives in pieces. The forms' matches
/// keep the phase that they have from the text's start (a run of a repeating secret is masked where the whole text
/// masks it), while only an end of the text is held: as much as all the forms together, and a batch.
class SecretSpanStream {
public:
    /// Settles the spans once `batch` bytes have come past what the forms reach: a larger batch looks again at less.
    explicit SecretSpanStream(std::vector<std::string> prepared_variants, size_t batch = 64 * 1024);

    /// Takes the next piece of text, and gives the spans that no later text can change, in order, each once.
    std::vector<std::pair<size_t, size_t>> add(std::string_view text);
    /// Once the text has ended: the spans not given yet.
    std::vector<std::pair<size_t, size_t>> finish();
    /// How far past a place the text that follows may still change what is masked there.
    size_t reach() const { return reach_; }

private:
    std::vector<std::pair<size_t, size_t>> settle(size_t limit, bool ended);

    std::vector<std::string> variants_;
    size_t reach_ = 0;
    size_t batch_;
    /// The text from `pending_from_` on that may still hold spans not given.
    std::string pending_;
    size_t pending_from_ = 0;
    /// A span given already that reaches into `pending_`, which the matches after it must not overlap.
    std::optional<std::pair<size_t, size_t>> crossing_;
};

/// The same window of a body that arrives in pieces, which keeps only the window and where the whole is masked near
/// it: a large body is never held at all, and what follows the window past the forms' reach is not looked at.
class MaskedPieceReader {
public:
    MaskedPieceReader(std::vector<std::string> prepared_variants, size_t start, size_t bytes);

    void add(std::string_view outside_bytes);
    /// Once the body has ended: what `masked_piece` gives of the whole.
    MaskedPiece finish();

private:
    /// Bytes that end with a whole character, or where the body ends.
    void read_whole(std::string_view outside_bytes);
    void keep(std::string_view decoded);
    void note(const std::vector<std::pair<size_t, size_t>>& spans);

    SecretSpanStream spans_;
    size_t start_;
    size_t bytes_;
    size_t keep_to_;
    /// Of the text as UTF-8 so far.
    size_t length_ = 0;
    /// The start of a character that the next piece may complete.
    std::string carry_;
    /// The text from `start_` on, up to `keep_to_`.
    std::string kept_;
    /// The spans of the whole text that reach into [start_, keep_to_).
    std::vector<std::pair<size_t, size_t>> near_;
    bool looking_ = true;
};

/// Masks a text that arrives in pieces, such as a streamed answer. An end of what came so far that could begin a form
/// is held back (at most the longest form), so that a secret split across two pieces is masked whole.
class StreamMask {
public:
    explicit StreamMask(std::vector<std::string> prepared_variants);

    /// What can be shown of the text so far, masked; may be empty.
    std::string add(std::string_view piece);
    /// Whatever was held back, masked: at the end of the text.
    std::string flush();

private:
    size_t safe_end() const;

    std::vector<std::string> variants_;
    size_t longest_ = 0;
    std::string held_;
};

/// Masks every variant of the plain `secrets`.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

/// Quotes text from outside (a server's reply, a child's output) with the secrets of the work at hand. Masking comes
/// before any cut, which could leave a piece of a secret that nothing would recognise any more.
class Quoter {
public:
    /// The whole text as UTF-8, with every form of every secret masked.
    virtual std::string mask(std::string_view outside_text) const = 0;
    /// The first `chars` characters of the masked text, with `mark` where it was cut.
    std::string quote(std::string_view outside_text, size_t chars, std::string_view mark = "…") const;

protected:
    ~Quoter() = default;
};

/// A quoter for work whose secrets are known when it starts, with their echoed forms.
class SecretsQuoter final : public Quoter {
public:
    explicit SecretsQuoter(const std::vector<std::string>& secrets = {});
    std::string mask(std::string_view outside_text) const override;

private:
    std::vector<std::string> forms_;
};

/// The parts of a link that may carry a credential: the password of its user part and each value of its query, as
/// written and decoded. A signed or tokened link is a secret of whoever holds it.
std::vector<std::string> link_secrets(std::string_view url);

}  // namespace tavik
