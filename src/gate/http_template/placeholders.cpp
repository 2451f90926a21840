/*
 * Fills the placeholders of a template from a credential, the call's arguments and permitted
 * environment variables. render_template cuts the text into pieces that remember their source, and
 * joined puts them together again. In between, the source decides the treatment: in a URL,
 * arguments are encoded and their position is checked, and in a header they may not contain line
 * breaks. find_json_path also serves the redaction of answers.
 */
#include "gate/http_template/placeholders.h"

#include <algorithm>
#include <ranges>

#include "base/encoding.h"
#include "base/masking.h"
#include "base/text.h"
#include "base/user_folders.h"

namespace tavik::gate {
namespace {

// Confidential text is masked in the URL that is shown; Argument text comes from the caller and is
// held to the rules of the place it lands in.
enum class Source { Template, Confidential, Argument };

struct Piece {
    Source source;
    Secret text;
};

Result<Secret> whole_secret(const TemplateValues& values) {
    if (!values.fields) return values.secret;
    // fmt prints a doubled brace as one, so four in the source show the user two.
    return invalid_input("该凭据是多字段认证，请用 {{{{secret.字段名}}}} 指定字段（可用：{}）",
                         vault::http_auth_field_names(*values.fields));
}

Result<Secret> secret_field(const std::string& field, const TemplateValues& values) {
    if (!values.fields) {
        return invalid_input("{{{{secret.{}}}}} 只能用于多字段认证凭据（http_auth）；单串凭据请写 {{{{secret}}}}",
                             field);
    }
    const auto found = values.fields->find(field);
    if (found != values.fields->end()) return found->second;
    return invalid_input("凭据里没有字段 {}（可用：{}）", field, vault::http_auth_field_names(*values.fields));
}

// The name must be listed in the template's config before the variable is read. A variable that is
// unset or not UTF-8 gives empty text, not an error.
Result<Secret> allowed_variable(const std::string& name, const TemplateValues& values) {
    if (!is_one_of(name, values.allowed_env)) {
        return invalid_input("模板占位符 {{{{env.{}}}}} 未在 allowed_env 白名单中，拒绝读取", name);
    }
    Secret value(environment_variable(name.c_str()).value_or(""));
    return is_utf8(value.expose()) ? value : Secret();
}

// Strings go in without quotes and other values as JSON, so 5 gives 5 and a list keeps its
// brackets. A missing argument and null both give empty text.
Secret template_value_text(const Json* value) {
    if (!value || value->is_null()) return {};
    return Secret(value->is_string() ? *as_string(*value) : dump_json(*value));
}

// Whole names are compared before prefixes, and "params" alone stands for all arguments as one
// JSON object. A name that fits no form is an error, so a typing mistake never reaches the server.
Result<Piece> resolve(std::string_view name, const TemplateValues& values) {
    if (name == "secret") {
        auto secret = TRY(whole_secret(values));
        return Piece{Source::Confidential, std::move(secret)};
    }
    if (const auto field = strip_prefix(name, "secret.")) {
        auto secret = TRY(secret_field(std::string(*field), values));
        return Piece{Source::Confidential, std::move(secret)};
    }
    if (name == "params") return Piece{Source::Argument, template_value_text(&values.args)};
    if (const auto path = strip_prefix(name, "params.")) {
        return Piece{Source::Argument, template_value_text(find_json_path(values.args, *path))};
    }
    if (const auto variable = strip_prefix(name, "env.")) {
        auto secret = TRY(allowed_variable(std::string(*variable), values));
        return Piece{Source::Confidential, std::move(secret)};
    }
    return invalid_input("未知模板占位符: {{{{{}}}}}", name);
}

Result<std::vector<Piece>> render_template(std::string_view text, const TemplateValues& values) {
    std::vector<Piece> pieces;
    while (const auto opened = split_once(text, "{{")) {
        const auto closed = split_once(opened->second, "}}");
        if (!closed) return invalid_input("模板中存在未闭合的占位符: {{{{{}", opened->second);
        pieces.push_back({Source::Template, Secret(opened->first)});
        pieces.push_back(TRY(resolve(trim(closed->first), values)));
        // The search goes on behind the closing braces and never looks at inserted text, so an
        // argument that contains "{{secret}}" stays literal.
        text = closed->second;
    }
    pieces.push_back({Source::Template, Secret(text)});
    return pieces;
}

Secret joined(const std::vector<Piece>& pieces) {
    // Growing the string would leave copies of the secret behind.
    size_t size = 0;
    for (const auto& piece : pieces) size += piece.text.size();
    std::string text;
    text.reserve(size);
    for (const auto& piece : pieces) text += piece.text.expose();
    return Secret(std::move(text));
}

/// Where the parts of a URL lie in its text, as the URL standard reads http and https.
struct UrlLayout {
    explicit UrlLayout(std::string_view url) {
        // A delimiter that is not found counts as the end of the text, which keeps the offsets
        // within the URL and in ascending order.
        const auto within = [&](size_t position) { return std::min(position, url.size()); };
        authority = within(url.find_first_not_of(":/\\\t\r\n", within(url.find(':'))));
        path = within(url.find_first_of("/\\?#", authority));
        path_end = within(url.find_first_of("?#", path));
        // Without an "@", rfind gives npos, and adding 1 wraps to 0, so host equals authority.
        host = authority + (url.substr(authority, path - authority).rfind('@') + 1);
    }

    size_t authority;
    size_t host;
    size_t path;
    size_t path_end;
};

/// An argument may name a subdomain, as long as the template fixes the domain that follows it.
bool chooses_site(std::string_view url, const UrlLayout& layout, size_t begin, size_t end) {
    // An argument that reaches into the scheme or the slashes could move the start of the host
    // itself.
    if (begin < layout.authority) return true;
    if (end <= layout.host || begin >= layout.path) return false;
    // At least two dots must follow the argument within the host. ".example.com" has two and
    // passes; ".com" has one and is refused, as is an argument that ends the host or forms the
    // port. A trailing dot is stripped first, so that "com." does not gain one.
    return std::ranges::count(strip_end(url.substr(end, layout.path - end), "."), '.') < 2;
}

bool forms_dot_segment(std::string_view url, const UrlLayout& layout, size_t begin) {
    if (begin < layout.path || begin >= layout.path_end) return false;
    // The segment is taken whole, with the template text around the argument: "/a/." followed by
    // an argument of "." makes "..". It is decoded before comparing because the URL standard
    // treats "%2e" as a dot in such segments.
    const auto start = url.find_last_of("/\\", begin) + 1;
    const auto segment = url.substr(start, url.find_first_of("/\\?#", begin) - start);
    return is_one_of(percent_decode(segment), {".", ".."});
}

Status check_argument_places(const std::vector<Piece>& pieces, std::string_view url) {
    const UrlLayout layout(url);
    size_t end = 0;
    for (const auto& piece : pieces) {
        // Each piece moves the offset, also those skipped below. With pieces of 8, 2 and 12 bytes
        // the second covers 8 to 10. The offsets fit only if url was joined from these same
        // pieces.
        const size_t begin = std::exchange(end, end + piece.text.size());
        if (piece.source != Source::Argument || piece.text.empty()) continue;
        if (chooses_site(url, layout, begin, end)) return invalid_input("参数不能改变请求的目标主机");
        if (forms_dot_segment(url, layout, begin)) return invalid_input("参数不能在 URL 路径中构成 . 或 .. 段");
    }
    return {};
}

}  // namespace

Result<RenderedUrl> render_url(std::string_view text, const TemplateValues& values) {
    auto pieces = TRY(render_template(text, values));
    std::string shown;
    for (auto& piece : pieces) {
        // Encoded inside the piece, before joining, so that the sizes used by
        // check_argument_places match the final URL.
        if (piece.source == Source::Argument) piece.text = Secret(percent_encode(piece.text.expose()));
        shown += piece.source == Source::Confidential ? secret_mask : piece.text.expose();
    }
    auto url = joined(pieces);
    TRY(check_argument_places(pieces, url.expose()));
    return RenderedUrl{std::move(url), std::move(shown)};
}

Result<Secret> render_header_value(std::string_view text, const TemplateValues& values) {
    const auto pieces = TRY(render_template(text, values));
    for (const auto& piece : pieces) {
        const auto& content = piece.text.expose();
        // A line break would end the header and let the argument begin another one.
        if (piece.source == Source::Argument && (contains(content, '\r') || contains(content, '\n'))) {
            return invalid_input("放入请求头的参数不能包含换行");
        }
    }
    return joined(pieces);
}

Result<Secret> render_body(std::string_view text, const TemplateValues& values) {
    return joined(TRY(render_template(text, values)));
}

// The result points into value and is valid only as long as that is. Since the path is split at
// every dot, a key that contains a dot cannot be reached.
const Json* find_json_path(const Json& value, std::string_view path) {
    const Json* current = &value;
    for (const auto segment : split(path, ".")) {
        const auto index = parse_number<size_t>(segment);
        // A member goes before an index, so "items.0" finds a key named "0" if items is an object
        // that has one, and otherwise the first element.
        if (has_member(*current, segment)) {
            current = &member(*current, segment);
        } else if (index && *index < elements(*current).size()) {
            current = &elements(*current)[*index];
        } else {
            return nullptr;
        }
    }
    return current;
}

}  // namespace tavik::gate
