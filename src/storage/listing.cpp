/*
 * Reads S3 listing answers by searching for literal tags instead of building a tree. xml_elements
 * cuts out the contents of each named element as views into the XML, and the text helpers unescape
 * these into strings of their own. Both parsers first cut out the repeating elements and then look
 * up fields inside each one, so a field is matched with its own entry. Entries without a key,
 * prefix or name are dropped.
 */
#include "storage/listing.h"

#include "base/text.h"

namespace tavik::storage {
namespace {

constexpr std::pair<std::string_view, char32_t> named_entities[] = {
    {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"amp", '&'}};
// Counts the semicolon too: the highest character, "#x10FFFF;", takes 9. The bound keeps a bare
// "&" from pairing with a semicolon far along the key.
constexpr size_t longest_reference = 12;

/// Some servers write quotes and control characters in keys by their numbers.
std::optional<char32_t> referenced_char(std::string_view name) {
    for (const auto& [entity, character] : named_entities) {
        if (entity == name) return character;
    }
    if (!name.starts_with('#')) return std::nullopt;
    const bool hex = name.starts_with("#x");
    name.remove_prefix(hex ? 2 : 1);
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number, hex ? 16 : 10);
    // Surrogates, 0xD800 to 0xDFFF, are not characters and have no UTF-8 form.
    const bool is_char = number <= 0x10FFFF && (number < 0xD800 || number > 0xDFFF);
    // The number must fill the whole name, so "#12a" and a lone "#" are refused.
    if (error != std::errc() || end != name.data() + name.size() || !is_char) return std::nullopt;
    return number;
}

std::string xml_unescape(std::string_view text) {
    std::string plain;
    while (const auto around = split_once(text, "&")) {
        plain += around->first;
        text = around->second;
        const auto reference = split_once(text.substr(0, longest_reference), ";");
        const auto character = reference ? referenced_char(reference->first) : std::nullopt;
        // What is decoded goes straight to the output and is not scanned again: "&amp;lt;" becomes
        // "&lt;", not "<". An "&" that starts no known reference stays as it is.
        append_utf8(plain, character.value_or('&'));
        if (character) text.remove_prefix(reference->first.size() + 1);
    }
    return plain.append(text);
}

std::vector<std::string_view> xml_elements(std::string_view xml, std::string_view name) {
    // The closing ">" belongs to the search, so "Bucket" does not match "<Buckets>".
    const auto start_tag = fmt::format("<{}>", name);
    const auto end_tag = fmt::format("</{}>", name);
    std::vector<std::string_view> contents;
    while (const auto opened = split_once(xml, start_tag)) {
        const auto closed = split_once(opened->second, end_tag);
        // An element cut off before its end tag ends the search, and those already found are kept.
        if (!closed) break;
        contents.push_back(closed->first);
        xml = closed->second;
    }
    return contents;
}

std::string exact_text(std::string_view xml, std::string_view name) {
    const auto found = xml_elements(xml, name);
    return found.empty() ? "" : xml_unescape(found.front());
}

std::string trimmed_text(std::string_view xml, std::string_view name) {
    return xml_capture_unescaped(xml, name).value_or("");
}

}  // namespace

std::optional<std::string> xml_capture_unescaped(std::string_view xml, std::string_view name) {
    const auto found = xml_elements(xml, name);
    if (found.empty()) return std::nullopt;
    // Trimming comes before unescaping, so white space written as a reference survives.
    return xml_unescape(trim(found.front()));
}

ListPage parse_list_page(std::string_view xml) {
    ListPage page;
    for (const auto entry : xml_elements(xml, "Contents")) {
        ListedObject object{exact_text(entry, "Key"), parse_number<uint64_t>(trimmed_text(entry, "Size")).value_or(0),
                            trimmed_text(entry, "LastModified")};
        if (!object.key.empty()) page.objects.push_back(std::move(object));
    }
    // The answer also has a Prefix of its own outside these elements, which repeats the one asked
    // for and must not be listed.
    for (const auto entry : xml_elements(xml, "CommonPrefixes")) {
        if (auto prefix = exact_text(entry, "Prefix"); !prefix.empty()) page.prefixes.push_back(std::move(prefix));
    }
    page.truncated = trimmed_text(xml, "IsTruncated") == "true";
    page.next_token = non_blank(trimmed_text(xml, "NextContinuationToken"));
    return page;
}

std::vector<ListedBucket> parse_bucket_list(std::string_view xml) {
    std::vector<ListedBucket> buckets;
    for (const auto entry : xml_elements(xml, "Bucket")) {
        ListedBucket bucket{trimmed_text(entry, "Name"), trimmed_text(entry, "CreationDate")};
        if (!bucket.name.empty()) buckets.push_back(std::move(bucket));
    }
    return buckets;
}

}  // namespace tavik::storage
