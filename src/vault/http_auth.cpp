#include "vault/http_auth.h"

#include <ranges>

#include "base/encoding.h"
#include "base/text.h"

namespace tavik::vault {
namespace {

constexpr size_t max_fields = 16;
constexpr size_t max_rules = 16;
constexpr size_t max_field_name = 32;
constexpr size_t max_field_value = 16384;

bool is_field_name(std::string_view name) {
    return !name.empty() && name.size() <= max_field_name && !is_ascii_digit(name[0]) && made_of_alnum(name, "_");
}

Status check_fields(const std::vector<AuthField>& fields) {
    if (fields.empty()) return invalid_input("至少需要一个字段");
    if (fields.size() > max_fields) return invalid_input("字段最多 {} 个", max_fields);
    std::set<std::string_view> seen;
    for (const auto& [name, value] : fields) {
        if (!is_field_name(name)) {
            return invalid_input("字段名「{}」不合法：只能用字母、数字、下划线，且不能以数字开头（最长 32 位）", name);
        }
        if (!seen.insert(name).second) return invalid_input("字段名「{}」重复", name);
        if (value.empty()) return invalid_input("字段「{}」的值不能为空", name);
        if (value.size() > max_field_value) return invalid_input("字段「{}」的值过长（上限 16KB）", name);
    }
    return {};
}

Status check_header_name(const std::string& name) {
    if (!is_http_token(name)) return invalid_input("请求头名「{}」不合法", name);
    if (is_one_of(ascii_lower(name), {"host", "content-length", "transfer-encoding", "connection"})) {
        return invalid_input("不允许通过凭据设置请求头 {}", name);
    }
    return {};
}

bool sets_authorization(const InjectRule& rule) {
    if (rule.in == InjectPlace::Header) return equals_ignoring_ascii_case(rule.name, "authorization");
    return rule.in != InjectPlace::Query;
}

Status check_rules(const std::vector<InjectRule>& rules, const AuthFieldMap& fields) {
    if (rules.empty())
        return invalid_input("至少需要一条注入规则（字段要放进请求头 / query / Basic / Bearer 才会生效）");
    if (rules.size() > max_rules) return invalid_input("注入规则最多 {} 条", max_rules);
    for (const auto& rule : rules) {
        if (rule.in == InjectPlace::Header) TRY(check_header_name(rule.name));
        if (rule.in == InjectPlace::Query && is_blank(rule.name)) return invalid_input("query 参数名不能为空");
        for (const auto* text : {&rule.value, &rule.username, &rule.password}) TRY(render_auth_template(*text, fields));
    }
    if (std::ranges::count_if(rules, sets_authorization) > 1)
        return invalid_input("Basic / Bearer / Authorization 请求头只能配一种");
    return {};
}

}  // namespace

Result<HttpAuthProfile> parse_http_auth_profile(const Secret& value) {
    auto profile =
        TRY_OR(parse_secret_record<HttpAuthProfile>(value), invalid_input("多字段认证凭据格式不正确: {}", error.text));
    TRY(check_fields(profile.fields));
    TRY(check_rules(profile.inject, auth_field_map(profile.fields)));
    return profile;
}

AuthFieldMap auth_field_map(const std::vector<AuthField>& fields) {
    AuthFieldMap map;
    for (const auto& [name, value] : fields) map.emplace(name, value);
    return map;
}

std::string http_auth_field_names(const AuthFieldMap& fields) {
    std::vector<std::string_view> names;
    for (const auto& [name, value] : fields) names.push_back(name);
    return join(names, "、");
}

Result<Secret> render_auth_template(std::string_view text, const AuthFieldMap& fields) {
    std::string rendered;
    auto rest = text;
    while (const auto opened = split_once(rest, "{{")) {
        const auto closed = split_once(opened->second, "}}");
        if (!closed) return invalid_input("模板「{}」里有未闭合的 {{{{", text);
        const auto key = trim(closed->first);
        const auto field = fields.find(key);
        if (field == fields.end()) {
            return invalid_input("模板「{}」引用了不存在的字段 {{{{{}}}}}（已有字段：{}）", text, key,
                                 http_auth_field_names(fields));
        }
        rendered.append(opened->first).append(field->second.expose());
        rest = closed->second;
    }
    return Secret(std::move(rendered.append(rest)));
}

Result<AuthInjection> render_auth_injection(const HttpAuthProfile& profile) {
    const auto fields = auth_field_map(profile.fields);
    AuthInjection injection;
    for (const auto& rule : profile.inject) {
        const auto value =
            TRY(render_auth_template(rule.in == InjectPlace::Basic ? rule.password : rule.value, fields));
        if (rule.in == InjectPlace::Header) injection.headers.emplace_back(rule.name, value);
        if (rule.in == InjectPlace::Query) injection.query.emplace_back(rule.name, value);
        if (rule.in == InjectPlace::Bearer) injection.headers.emplace_back("Authorization", "Bearer " + value.expose());
        if (rule.in == InjectPlace::Basic) {
            const Secret login(TRY(render_auth_template(rule.username, fields)).expose() + ":" + value.expose());
            injection.headers.emplace_back("Authorization", "Basic " + base64_encode(login.expose()));
        }
    }
    return injection;
}

std::string describe_auth_injection(const std::vector<InjectRule>& rules) {
    std::vector<std::string> headers, query, parts;
    for (const auto& rule : rules) {
        if (rule.in == InjectPlace::Header) headers.push_back(rule.name);
        if (rule.in == InjectPlace::Query) query.push_back(rule.name);
        if (rule.in == InjectPlace::Basic) parts.push_back("Basic");
        if (rule.in == InjectPlace::Bearer) parts.push_back("Bearer");
    }
    if (!query.empty()) parts.insert(parts.begin(), "query " + join(query, "、"));
    if (!headers.empty()) parts.insert(parts.begin(), "请求头 " + join(headers, "、"));
    return join(parts, "；");
}

}  // namespace tavik::vault

// Which members a rule must have depends on its "in".
tavik::ReadStatus tavik::Codec<tavik::vault::InjectRule>::read(const Json& value, vault::InjectRule& rule) {
    using vault::InjectPlace;
    detail::RecordReader reader;
    reader.begin("InjectRule", detail::KeyCase::Snake);
    reader.field(rule.in, "in", {});
    TRY(value.is_array() && !value.empty() ? detail::inside(0, Codec<InjectPlace>::read(value[0], rule.in))
                                           : reader.read(value));

    if (rule.in == InjectPlace::Header || rule.in == InjectPlace::Query) reader.field(rule.name, "name", {});
    if (rule.in == InjectPlace::Basic) {
        reader.field(rule.username, "username", {});
        reader.field(rule.password, "password", {});
    } else {
        reader.field(rule.value, "value", {});
    }
    return reader.read(value);
}
