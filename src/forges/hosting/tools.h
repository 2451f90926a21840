#pragma once

#include "forges/rest_client.h"

namespace tavik::forges {

/// What the tools that serve Gitee, GitHub and GitCode alike are built on. It must outlive them.
struct Hosting {
    const Forges& forges;
    const vault::CredentialRows& credentials;
};

std::vector<gate::Builtin> hosting_tools(const Hosting& frame);

}  // namespace tavik::forges
