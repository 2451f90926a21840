#pragma once

#include "gate/tool.h"

namespace tavik::forges::hosting {

/// The forges whose interfaces are alike enough for one set of tools.
enum class Platform { Gitee, GitHub, GitCode };
TAVIK_ENUM(Platform, "gitee", "github", "gitcode")

std::string_view label_of(Platform platform);
vault::CredentialKind token_kind_of(Platform platform);

/// Follows from the credential's kind, or from a `platform` argument that doesn't contradict it. Counts no use.
Result<Platform> multi_platform_of(const vault::CredentialRows& credentials, const gate::ExecContext& call,
                                   const Json& args);

}  // namespace tavik::forges::hosting
