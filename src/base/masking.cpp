#include "base/masking.h"

#include <unicode/utf8.h>

#include <string.h>

#include <algorithm>
#include <functional>

#include "base/encoding.h"
#include "base/json.h"
#include "base/numbers.h"
#include "base/text.h"

namespace tavik {
namespace {

std::string json_escaped(std::string_view text) {
    const auto quoted = dump_json(Json(text));
    return quoted.substr(1, quoted.size() - 2);
}

constexpr size_t base64_group_bytes = 3;

/// The characters of an encoded text that only the secret's bits decide, when it starts `offset` bytes into the
/// encoded bytes. Every start repeats one of the three offsets of a group; the characters at either edge also carry
/// bits of the neighbours and are left out.
std::string base64_inside(std::string_view secret, size_t offset, bool url_safe) {
    auto shifted = std::string(offset, '\0').append(secret);
    const auto encoded = url_safe ? base64url_encode(shifted) : base64_encode(shifted);
    const size_t first = (offset * 8 + 5) / 6;
    const size_t end = (offset + secret.size()) * 8 / 6;
    return encoded.substr(first, end - first);
}

void add_once(std::vector<std::string>& variants, std::string form) {
    if (!is_one_of(form, variants)) variants.push_back(std::move(form));
}

bool continues_utf8(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

/// The length of `text` without a character at its end that has not arrived whole.
size_t whole_characters(std::string_view text) {
    size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 4 && continues_utf8(text[lead - 1])) --lead;
    if (lead == 0) return text.size();
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return text.size() - (lead - 1) < length ? lead - 1 : text.size();
}

}  // namespace

std::vector<std::string> secret_redaction_variants(std::string_view secret) {
    if (secret.size() < min_masked_secret_bytes) return {};
    std::vector<std::string> variants;
    for (auto form : {std::string(secret), percent_encode(secret), base64_encode(secret), json_escaped(secret)}) {
        add_once(variants, std::move(form));
    }
    return variants;
}

std::vector<std::string> secret_echo_variants(std::string_view secret) {
    auto variants = secret_redaction_variants(secret);
    if (variants.empty()) return variants;
    for (const bool url_safe : {false, true}) {
        for (size_t offset = 0; offset < base64_group_bytes; ++offset) {
            add_once(variants, base64_inside(secret, offset, url_safe));
        }
    }
    return variants;
}

std::vector<std::string> prepare_secret_variants(std::vector<std::string> variants) {
    std::erase_if(variants, [](const auto& variant) { return variant.size() < min_masked_secret_bytes; });
    std::ranges::sort(variants,
                      [](const auto& a, const auto& b) { return a.size() == b.size() ? a < b : a.size() > b.size(); });
    variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
    return variants;
}

namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

/// `text.find(form, from)`, with the C library's search, which skips ahead where `find` stops at every first byte.
size_t find_form(std::string_view text, std::string_view form, size_t from) {
    if (from > text.size()) return std::string_view::npos;
    const void* found = memmem(text.data() + from, text.size() - from, form.data(), form.size());
    return found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

/// `secret_spans` with `spans` found already, as if by forms longer than all of these: none that overlaps them is
/// masked.
Spans add_secret_spans(std::span<const std::string> prepared_variants, std::string_view text, Spans spans) {
    for (const auto& variant : prepared_variants) {
        if (variant.empty()) continue;
        Spans found;
        size_t next = 0;  // The first span of a longer form that ends after the place looked at.
        for (auto at = find_form(text, variant, 0); at != std::string_view::npos;) {
            while (next < spans.size() && spans[next].second <= at) ++next;
            if (next < spans.size() && spans[next].first < at + variant.size()) {
                // Masked already: whatever starts before that span's end would overlap it too.
                at = find_form(text, variant, spans[next].second);
                continue;
            }
            found.emplace_back(at, at + variant.size());
            at = find_form(text, variant, at + variant.size());
        }
        if (found.empty()) continue;
        Spans merged;
        merged.reserve(spans.size() + found.size());
        std::ranges::merge(spans, found, std::back_inserter(merged));
        spans = std::move(merged);
    }
    return spans;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> secret_spans(std::span<const std::string> prepared_variants,
                                                    std::string_view text) {
    return add_secret_spans(prepared_variants, text, {});
}

// One copy of the text, however many forms it holds.
std::string mask_secret_occurrences(std::span<const std::string> prepared_variants, std::string_view text) {
    return masked_slice(secret_spans(prepared_variants, text), text, 0, 0, text.size());
}

std::string masked_slice(std::span<const std::pair<size_t, size_t>> spans, std::string_view text, size_t text_from,
                         size_t from, size_t end) {
    std::string masked;
    masked.reserve(end - from);
    size_t at = from;
    for (const auto& [first, last] : spans) {
        if (last <= from || first >= end) continue;
        masked.append(text.substr(at - text_from, std::max(first, from) - at)).append(secret_mask);
        at = std::min(last, end);
    }
    return masked.append(text.substr(at - text_from, end - at));
}

namespace {

constexpr std::string_view replacement_bytes = "\xEF\xBF\xBD";

/// The bytes of the malformed sequence at the start, as `to_utf8_lossy` skips them for one U+FFFD.
size_t malformed_length(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto available = static_cast<int32_t>(std::min<size_t>(bytes.size(), U8_MAX_LENGTH));
    int32_t used = 0;
    UChar32 c = 0;
    U8_NEXT(data, used, available, c);
    return static_cast<size_t>(std::max(used, 1));
}

/// Walks the bytes as `to_utf8_lossy` reads them, each run of UTF-8 as it stands and each malformed sequence as one
/// U+FFFD, while `visit` returns true.
void visit_lossy(std::string_view bytes, const std::function<bool(std::string_view piece)>& visit) {
    while (!bytes.empty()) {
        const auto valid = valid_utf8_length(bytes);
        if (valid > 0 && !visit(bytes.substr(0, valid))) return;
        bytes.remove_prefix(valid);
        if (bytes.empty()) return;
        bytes.remove_prefix(std::min(bytes.size(), malformed_length(bytes)));
        if (!visit(replacement_bytes)) return;
    }
}

}  // namespace

LossyUtf8::LossyUtf8(std::string_view bytes) : bytes_(bytes), size_(valid_utf8_length(bytes)) {
    if (size_ == bytes.size()) return;
    valid_ = false;
    size_ = 0;
    visit_lossy(bytes, [this](std::string_view piece) {
        size_ += piece.size();
        return true;
    });
}

std::string LossyUtf8::substr(size_t from, size_t count) const {
    from = std::min(from, size_);
    const size_t end = from + std::min(count, size_ - from);
    if (valid_) return std::string(bytes_.substr(from, end - from));
    std::string text;
    size_t at = 0;
    visit_lossy(bytes_, [&](std::string_view piece) {
        const size_t piece_end = at + piece.size();
        if (piece_end > from && at < end) {
            const size_t first = std::max(from, at) - at;
            text.append(piece.substr(first, std::min(end, piece_end) - at - first));
        }
        at = piece_end;
        return at < end;
    });
    return text;
}

namespace {

/// A window's few bytes past its end: enough to tell whether the end falls inside a character.
constexpr size_t character_margin = U8_MAX_LENGTH;

/// The window of a text of `total` bytes, from `around`, which begins at `start` and reaches a character's bytes past
/// the window (or to the text's end); `spans` are where the whole text is masked, those near the window at least.
MaskedPiece cut_piece(const Spans& spans, std::string_view around, size_t start, size_t bytes, size_t total) {
    MaskedPiece piece{.total = total};
    size_t begin = 0;
    while (begin < around.size() && U8_IS_TRAIL(around[begin])) ++begin;
    size_t end = std::min(begin + bytes, around.size());
    while (end > begin && end < around.size() && U8_IS_TRAIL(around[end])) --end;
    piece.start = start + begin;
    piece.end = start + end;
    piece.text = masked_slice(spans, around, start, piece.start, piece.end);
    return piece;
}

/// How many bytes at the end begin a character that has not arrived whole, and may still.
size_t unfinished_character(std::string_view bytes) {
    size_t lead = bytes.size();
    while (lead > 0 && bytes.size() - lead < U8_MAX_LENGTH && U8_IS_TRAIL(bytes[lead - 1])) --lead;
    if (lead == 0) return 0;
    const auto first = static_cast<uint8_t>(bytes[--lead]);
    const size_t tail = bytes.size() - lead;
    if (tail >= static_cast<size_t>(U8_COUNT_TRAIL_BYTES(first)) + 1) return 0;
    // Valid as far as it goes: the decoder takes all of it and finds it short.
    return malformed_length(bytes.substr(lead)) == tail ? tail : 0;
}

}  // namespace

SecretSpanStream::SecretSpanStream(std::vector<std::string> prepared_variants, size_t batch)
    : variants_(std::move(prepared_variants)), batch_(std::max<size_t>(batch, 1)) {
    for (const auto& variant : variants_) reach_ += variant.size();
}

std::vector<std::pair<size_t, size_t>> SecretSpanStream::add(std::string_view text) {
    if (variants_.empty()) return {};
    pending_.append(text);
    if (pending_.size() < reach_ + batch_) return {};
    return settle(pending_from_ + pending_.size() - reach_, false);
}

std::vector<std::pair<size_t, size_t>> SecretSpanStream::finish() {
    return settle(pending_from_ + pending_.size(), true);
}

/// A form's match at a place depends on the text as far as the form reaches, and on the matches of the longer forms
/// before it up to there: no place further back than all the forms together from the end can still change. Of what
/// is settled, only a span that reaches past it matters to what follows.
std::vector<std::pair<size_t, size_t>> SecretSpanStream::settle(size_t limit, bool ended) {
    Spans known;
    if (crossing_) known.emplace_back(crossing_->first - pending_from_, crossing_->second - pending_from_);
    const auto earlier = std::exchange(crossing_, std::nullopt);
    Spans settled;
    for (auto [first, end] : add_secret_spans(variants_, pending_, std::move(known))) {
        first += pending_from_;
        end += pending_from_;
        if (!ended && first >= limit) break;
        if (end > limit) crossing_ = {first, end};
        // Given already, when it reached past the last limit too.
        if (!earlier || first != earlier->first) settled.emplace_back(first, end);
    }
    const size_t kept_from = crossing_ ? crossing_->first : limit;
    pending_.erase(0, kept_from - pending_from_);
    pending_from_ = kept_from;
    return settled;
}

MaskedPiece masked_piece(std::span<const std::string> prepared_variants, std::string_view outside_bytes, size_t start,
                         size_t bytes) {
    // In pieces, so that no second copy of the whole is made.
    constexpr size_t piece = 64 * 1024;
    MaskedPieceReader reader({prepared_variants.begin(), prepared_variants.end()}, start, bytes);
    for (size_t at = 0; at < outside_bytes.size(); at += piece) reader.add(outside_bytes.substr(at, piece));
    return reader.finish();
}

MaskedPieceReader::MaskedPieceReader(std::vector<std::string> prepared_variants, size_t start, size_t bytes)
    : spans_(std::move(prepared_variants)),
      start_(start),
      bytes_(bytes),
      keep_to_(saturating_add(saturating_add(start, bytes), character_margin)) {}

void MaskedPieceReader::add(std::string_view outside_bytes) {
    // Only a character that the last piece began is joined to this one; the rest is read where it lies.
    if (!carry_.empty()) {
        const size_t taken = std::min(outside_bytes.size(), size_t{U8_MAX_LENGTH});
        const auto head = std::exchange(carry_, {}) + std::string(outside_bytes.substr(0, taken));
        const auto held = unfinished_character(head);
        read_whole(std::string_view(head).substr(0, head.size() - held));
        // Still short of a whole character: this piece was all of what it has so far.
        if (held > taken) {
            carry_ = head.substr(head.size() - held);
            return;
        }
        outside_bytes.remove_prefix(taken - held);
    }
    const auto held = unfinished_character(outside_bytes);
    read_whole(outside_bytes.substr(0, outside_bytes.size() - held));
    carry_ = outside_bytes.substr(outside_bytes.size() - held);
}

void MaskedPieceReader::read_whole(std::string_view outside_bytes) {
    visit_lossy(outside_bytes, [this](std::string_view decoded) {
        keep(decoded);
        return true;
    });
}

MaskedPiece MaskedPieceReader::finish() {
    read_whole(std::exchange(carry_, {}));
    if (std::exchange(looking_, false)) note(spans_.finish());
    if (start_ >= length_) return {.start = length_, .end = length_, .total = length_};
    return cut_piece(near_, kept_, start_, bytes_, length_);
}

void MaskedPieceReader::keep(std::string_view decoded) {
    const size_t end = length_ + decoded.size();
    if (end > start_ && length_ < keep_to_) {
        const size_t first = std::max(start_, length_) - length_;
        kept_.append(decoded.substr(first, std::min(keep_to_, end) - length_ - first));
    }
    length_ = end;
    if (!looking_) return;
    note(spans_.add(decoded));
    if (length_ >= saturating_add(keep_to_, spans_.reach())) {
        // Nothing further on can change what is masked in the window.
        note(spans_.finish());
        looking_ = false;
    }
}

void MaskedPieceReader::note(const std::vector<std::pair<size_t, size_t>>& spans) {
    for (const auto& span : spans) {
        if (span.second > start_ && span.first < keep_to_) near_.push_back(span);
    }
}

StreamMask::StreamMask(std::vector<std::string> prepared_variants) : variants_(std::move(prepared_variants)) {
    for (const auto& variant : variants_) longest_ = std::max(longest_, variant.size());
}

std::string StreamMask::add(std::string_view piece) {
    held_.append(piece);
    const auto end = safe_end();
    auto shown = mask_secret_occurrences(variants_, std::string_view(held_).substr(0, end));
    held_.erase(0, end);
    return shown;
}

std::string StreamMask::flush() {
    return mask_secret_occurrences(variants_, std::exchange(held_, {}));
}

/// Where the held text may be cut: an end that could still grow into a form stays, and so does a whole form that
/// would otherwise be cut in two, and the cut never falls inside a character. Text that can begin no form goes out
/// at once, so that a stream is not slowed by the masking.
size_t StreamMask::safe_end() const {
    if (longest_ == 0) return held_.size();
    size_t end = whole_characters(held_);
    for (size_t tail = std::min(longest_ - 1, end); tail > 0; --tail) {
        const auto start = std::string_view(held_).substr(end - tail);
        if (std::ranges::any_of(variants_, [&](const auto& variant) { return variant.starts_with(start); })) {
            end -= tail;
            break;
        }
    }
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto& variant : variants_) {
            const size_t from = end >= variant.size() ? end - variant.size() + 1 : 0;
            for (auto at = held_.find(variant, from); at != std::string::npos && at < end;
                 at = held_.find(variant, at + 1)) {
                if (at + variant.size() > end) {
                    end = at + variant.size();
                    moved = true;
                }
            }
        }
        while (end < held_.size() && continues_utf8(held_[end])) {
            ++end;
            moved = true;
        }
    }
    return end;
}

std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<std::string> variants;
    for (const auto& secret : secrets) {
        std::ranges::move(secret_redaction_variants(secret), std::back_inserter(variants));
    }
    return mask_secret_occurrences(prepare_secret_variants(std::move(variants)), text);
}

SecretsQuoter::SecretsQuoter(const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) std::ranges::move(secret_echo_variants(secret), std::back_inserter(forms_));
    forms_ = prepare_secret_variants(std::move(forms_));
}

std::string SecretsQuoter::mask(std::string_view outside_text) const {
    return mask_secret_occurrences(forms_, to_utf8_lossy(outside_text));
}

std::vector<std::string> link_secrets(std::string_view url) {
    std::vector<std::string> secrets;
    const auto add = [&](std::string_view value) {
        for (auto form : {std::string(value), percent_decode(value)}) add_once(secrets, std::move(form));
    };
    url = url.substr(0, url.find('#'));
    const auto query_at = url.find('?');
    if (query_at != std::string_view::npos) {
        for (const auto pair : split(url.substr(query_at + 1), "&")) add(pair.substr(pair.find('=') + 1));
    }
    auto authority = url.substr(0, query_at);
    if (const auto scheme_end = authority.find("://"); scheme_end != std::string_view::npos)
        authority.remove_prefix(scheme_end + 3);
    authority = authority.substr(0, authority.find('/'));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto user = authority.substr(0, at);
        if (const auto colon = user.find(':'); colon != std::string_view::npos) add(user.substr(colon + 1));
    }
    return secrets;
}

std::string Quoter::quote(std::string_view outside_text, size_t chars, std::string_view mark) const {
    return ellipsize(mask(outside_text), chars, mark);
}

}  // namespace tavik
