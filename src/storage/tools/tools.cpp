/*
 * Joins the storage tool families into one list and gives them their common footing: credential
 * lookup, bucket opening, the base schema and the address format for audit lines. storage_tools
 * attaches check_credential as the prepare step, which peeks at the credential; the handlers later
 * call open, which resolves it for real use.
 */
#include "base/text.h"
#include "storage/tools/families.h"

namespace tavik::storage {

// Resolves the credential for use by this capability, then parses it into S3 keys; a failure of
// either step goes back to the caller.
Result<S3Cred> StorageTools::load_s3_cred(gate::ExecContext& call, const std::string& name) const {
    const auto opened = TRY(access.resolve_credential_for_tool(call.access, call.capability, name));
    return read_s3_cred(name, opened.value, CredentialWording::Tools);
}

Status StorageTools::check_credential(const gate::ExecContext& call, const Json& args) const {
    // Without a name there is nothing to check; `run` refuses the arguments.
    const auto name = string_at(args, "credential_name");
    if (!name) return {};
    const auto opened = TRY(access.peek_credential(call.access, call.capability, *name));
    // The parsed keys are dropped; parsing serves to find an unusable credential early.
    TRY(read_s3_cred(*name, opened.value, CredentialWording::Tools));
    return {};
}

Result<Bucket> StorageTools::open(gate::ExecContext& call, const std::string& credential_name,
                                  const std::optional<std::string>& bucket) const {
    auto cred = TRY(load_s3_cred(call, credential_name));
    return Bucket::open(transport, call.quoter(), std::move(cred), bucket, call.stop);
}

// Puts credential_name and bucket ahead of the tool's own entries and makes credential_name
// required: passing {"object_key"} yields {"credential_name", "object_key"}.
Json bucket_schema(const gate::SchemaEntries& own, const std::vector<std::string_view>& required) {
    gate::SchemaEntries properties{{"credential_name", gate::property("string", "s3_compatible 凭据名")},
                                   {"bucket", gate::property("string", "bucket 名（不填则用凭据的 default_bucket）")}};
    properties.insert(properties.end(), own.begin(), own.end());
    std::vector<std::string_view> names{"credential_name"};
    names.insert(names.end(), required.begin(), required.end());
    return gate::object_schema(properties, names);
}

// For people to read, not for requests: the key is inserted without URL encoding. Trimming the
// endpoint and its closing slash avoids a double slash before the bucket name.
std::string readable_address(const Bucket& bucket, std::string_view key) {
    return fmt::format("{}/{}/{}", strip_end(trim(bucket.cred.endpoint), "/"), bucket.name, key);
}

std::vector<gate::Builtin> storage_tools(const StorageTools& tools) {
    std::vector<gate::Builtin> all;
    for (const auto family : {listing_tools, upload_tools, object_tools, cos_tools}) {
        for (auto& tool : family(tools)) {
            tool.credential_kind = vault::CredentialKind::S3Compatible;
            // Captures the frame by reference, so the StorageTools object has to outlive the
            // returned tools.
            tool.prepare = [&tools](gate::ExecContext& call, Json& args) { return tools.check_credential(call, args); };
            all.push_back(std::move(tool));
        }
    }
    return all;
}

}  // namespace tavik::storage
