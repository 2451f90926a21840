#pragma once

#include "gate/local_paths.h"
#include "gate/tool.h"
#include "storage/bucket.h"
#include "storage/cos_monitor.h"

namespace tavik::storage {

/// The frame of the storage tools.
struct StorageTools {
    const vault::AccessChain& access;
    const Transport& transport;
    const CosMonitor monitor;
    const gate::LocalPaths& paths;

    Result<S3Cred> load_s3_cred(gate::ExecContext& call, const std::string& name) const;
    Result<Bucket> open(gate::ExecContext& call, const std::string& credential_name,
                        const std::optional<std::string>& bucket) const;
    /// The `prepare` of every storage tool: a credential that doesn't exist, may not serve the tool or holds no
    /// access keys can't run whatever the person answers, so the call is refused before anyone is asked. Reading it
    /// here doesn't count as a use.
    Status check_credential(const gate::ExecContext& call, const Json& args) const;
};

std::vector<gate::Builtin> storage_tools(const StorageTools& tools);

}  // namespace tavik::storage
