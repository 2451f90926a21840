/*
 * Builds tool input schemas in layers: list_schema appends paging and calls project_schema, which
 * puts the project in front and calls account_schema, which puts the credential fields first.
 */
#include "forges/gitlab/schemas.h"

namespace tavik::forges::gitlab {

Json account_schema(gate::SchemaEntries own, Names required) {
    own.insert(own.begin(),
               {{"credential_name", text_property("引用的凭据 name（类型应为 gitlab_token）")},
                {"base_url", text_property("GitLab 实例地址（可选，默认用凭据里存的实例，没有则为 https://gitlab.com；"
                                           "自建实例填其地址，如 https://gitlab.example.com）")}});
    // base_url is not added here, so it stays optional.
    required.insert(required.begin(), "credential_name");
    return gate::object_schema(own, required);
}

Json project_schema(gate::SchemaEntries own, Names required) {
    own.emplace(own.begin(), "project",
                text_property("项目路径 owner/repo 或 group/subgroup/project（GitLab 用完整命名空间路径定位）"));
    required.insert(required.begin(), "project");
    return account_schema(std::move(own), std::move(required));
}

Json list_schema(gate::SchemaEntries filters) {
    filters.emplace_back("per_page", per_page_property("默认 20"));
    filters.emplace_back("page", page_property("默认 1"));
    // No names are passed on, so filters and paging are optional; credential_name and project
    // become required further down.
    return project_schema(std::move(filters));
}

}  // namespace tavik::forges::gitlab
