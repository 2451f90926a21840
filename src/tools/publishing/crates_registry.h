#pragma once

#include <initializer_list>

#include "gate/tool.h"
#include "net/http_client.h"

// What the crate tools share: checks of names and versions, and requests to the registry.
namespace tavik::tools {

inline constexpr std::string_view docs_service_name = "docs.rs";

bool is_valid_semver(std::string_view version);

/// The status and the body as JSON, null for a body that is not JSON. Only a failure to send is an error.
struct RegistryAnswer {
    int status = 0;
    Json body;
};
Result<RegistryAnswer> crates_api_request(const net::HttpClient& http, const std::string& url, std::stop_token stop);

/// Refuses keys that the tool does not declare, so that a misspelt flag is never ignored.
Status refuse_undeclared_keys(const gate::ExecContext& call, const Json& args,
                              std::initializer_list<std::string_view> declared);

}  // namespace tavik::tools
