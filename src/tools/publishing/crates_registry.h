#pragma once

#include "gate/schema.h"
#include "gate/tool.h"
#include "net/http_client.h"
#include "tools/publishing/tools.h"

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

/// An object schema that admits no keys but its own.
Json closed_object_schema(const gate::SchemaEntries& properties, const std::vector<std::string_view>& required);

/// Refuses keys that the schema does not declare, so that a misspelt flag is never ignored.
Status refuse_undeclared_keys(const gate::ExecContext& call, const Json& args, const Json& schema);

/// Like `with_args`, for a closed schema.
template <class Args>
gate::RunTool with_declared_args(CrateTools& crates, Json schema,
                                 Result<gate::ToolOutput> (*work)(CrateTools&, gate::ExecContext&, const Args&)) {
    return [&crates, schema = std::move(schema), work](gate::ExecContext& call,
                                                       const Json& args) -> Result<gate::ToolOutput> {
        TRY(refuse_undeclared_keys(call, args, schema));
        return work(crates, call, TRY(gate::read_args<Args>(call, args)));
    };
}

}  // namespace tavik::tools
