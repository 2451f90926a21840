#include "base/masking.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/json.h"
#include "base/text.h"

namespace tavik {
namespace {

std::string json_escaped(std::string_view text) {
    const auto quoted = dump_json(Json(text));
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::vector<std::string> secret_redaction_variants(std::string_view secret) {
    if (secret.size() < min_masked_secret_bytes) return {};
    std::vector<std::string> variants;
    for (const auto& form :
         {std::string(secret), percent_encode(secret), base64_encode(secret), json_escaped(secret)}) {
        if (!is_one_of(form, variants)) variants.push_back(form);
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

std::string mask_secret_occurrences(std::span<const std::string> prepared_variants, std::string_view text) {
    std::string masked(text);
    for (const auto& variant : prepared_variants) {
        if (contains(masked, variant)) masked = replace_all(masked, variant, secret_mask);
    }
    return masked;
}

std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<std::string> variants;
    for (const auto& secret : secrets) {
        std::ranges::move(secret_redaction_variants(secret), std::back_inserter(variants));
    }
    return mask_secret_occurrences(prepare_secret_variants(std::move(variants)), text);
}

std::string Quoter::quote(std::string_view outside_text, size_t chars, std::string_view mark) const {
    return ellipsize(mask(outside_text), chars, mark);
}

}  // namespace tavik
