#pragma once

#include "gate/tool.h"
#include "vault/access_chain.h"
#include "vault/maven_profile.h"

namespace tavik::tools {

/// A stored Maven Central credential for one call, with the Portal's user token present.
Result<vault::MavenProfile> load_maven_profile(const vault::AccessChain& access, gate::ExecContext& call,
                                               const std::string& credential_name);

/// The `prepare` of a tool that uses a Maven Central credential: one that doesn't exist, may not serve the tool or
/// lacks the Portal's user token can't run whatever the person answers, so the call is refused before anyone is asked.
std::function<Status(gate::ExecContext&, Json&)> maven_credential_check(const vault::AccessChain& access);

/// Present and not blank.
bool is_usable(const std::optional<Secret>& value);
bool is_usable(const std::optional<std::string>& value);

/// The arguments with the path at `key` shortened to its file name, for the prompt and the audit row.
Json with_path_shortened(const Json& args, std::string_view key);

}  // namespace tavik::tools
