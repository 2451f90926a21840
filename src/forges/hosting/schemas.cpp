/*
 * Builds the argument schemas for tools that act on code hosting platforms. Both schema builders
 * go through with_credential, so credential_name comes first among the properties and is required.
 * A tool for several platforms also gets a platform property, while a tool for one platform names
 * the expected token kind in the credential's description.
 */
#include "forges/hosting/schemas.h"

namespace tavik::forges::hosting {
namespace {

Json with_credential(std::string_view description, SchemaEntries own, Names required) {
    own.emplace(own.begin(), "credential_name", text_property(description));
    required.insert(required.begin(), "credential_name");
    return gate::object_schema(own, required);
}

Json described(Json property, std::string_view description) {
    if (!description.empty()) property["description"] = description;
    return property;
}

}  // namespace

Json multi_platform_schema(SchemaEntries own, Names required) {
    // A tool that lists platform itself keeps its own wording and position; adding it again would
    // give the schema two entries of one name. The required list isn't touched, so platform stays
    // optional unless the caller names it there.
    if (std::ranges::none_of(own, [](const auto& entry) { return entry.first == "platform"; })) {
        own.emplace_back("platform", platform_property());
    }
    return with_credential("引用的凭据 name（类型为 gitee_token / github_token / gitcode_token 之一，决定了目标平台）",
                           std::move(own), std::move(required));
}

Json platform_schema(Platform platform, SchemaEntries own, Names required) {
    return with_credential(fmt::format("引用的凭据 name（类型应为 {}）", enum_name(token_kind_of(platform))),
                           std::move(own), std::move(required));
}

Json platform_property() {
    return choice_property({enum_names<Platform>.begin(), enum_names<Platform>.end()},
                           "目标平台。可省略 —— 省略时按 credential_name 的凭据类型自动推断；显式传入则校验二者一致。");
}

SchemaEntries list_ref_properties() {
    return {{"repo", text_property(listed_repo)}, {"per_page", per_page_property()}, {"page", page_property()}};
}

Json direction_property(std::string_view description) {
    return described(gate::typed("string", {{"enum", Names{"asc", "desc"}}}), description);
}

Json state_property() {
    return choice_property({"open", "closed", "all"}, "默认 open");
}

}  // namespace tavik::forges::hosting
