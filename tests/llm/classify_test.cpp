/*
 * Checks how a URL is reduced to the domain that credentials are grouped by, and how a model's
 * classification reply is read leniently, item by item.
 */
#include "llm/classify.h"

namespace tavik::test {
namespace {

using namespace llm;

TEST(CredentialDomain, IsTheRegistrableDomainOfANamedHost) {
    // co.uk is a public suffix, so one more label is kept; alone it gives nothing, and neither
    // does text without a scheme.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"https://a.b.example.co.uk/path", "example.co.uk"},
        {"https://www.github.com", "github.com"},
        {"https://192.168.1.1/", std::nullopt},
        {"https://[::1]/", std::nullopt},
        {"http://intranet/", std::nullopt},
        {"example.com", std::nullopt},
        {"https://co.uk/", std::nullopt},
    };
    for (const auto& [url, domain] : cases) EXPECT_EQ(credential_domain(url), domain) << url;
}

TEST(ClassifyItems, ReadsWhatFitsAndDropsTheRest) {
    const auto items = parse_ai_classify_items(
        "```json\n{\"items\":[{\"id\":\"a\",\"extra\":1},{\"id\":1},{\"id\":\"b\",\"tags\":\"t\"},"
        "{\"id\":\"c\",\"folder\":null,\"tags\":[\"x\"]}]}\n```");
    // Only a and c remain: an id or tags of the wrong type drop the whole item, while unknown
    // members and a null folder do no harm.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "a");
    EXPECT_EQ(items[1].tags, std::vector<std::string>{"x"});
    EXPECT_TRUE(parse_ai_classify_items("} nothing {").empty());
}

}  // namespace
}  // namespace tavik::test
