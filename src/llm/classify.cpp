/*
 * Reads the usable items from a model's classification answer, and reduces a website's address to
 * its registrable domain.
 */
#include "llm/classify.h"

#include "base/text.h"
#include "llm/answer_text.h"
#include "net/ip_address.h"
#include "net/registrable_site.h"
#include "net/url.h"

namespace tavik::llm {

using std::string;

std::vector<AiItem> parse_ai_classify_items(std::string_view answer) {
    const auto parsed = object_in_answer(answer);
    if (!parsed) return {};
    std::vector<AiItem> items;
    for (const auto& element : elements(member(*parsed, "items")))
        if (auto item = ok(from_json<AiItem>(element))) items.push_back(std::move(*item));
    return items;
}

std::optional<string> credential_domain(std::string_view url) {
    const auto parsed = ok(net::Url::parse(url));
    if (!parsed) return std::nullopt;
    const auto host = parsed->host();
    if (host.empty() || host.starts_with('[') || !contains(host, '.') || parsed->ip()) return std::nullopt;
    return net::registrable_site(url);
}

}  // namespace tavik::llm
