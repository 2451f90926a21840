#pragma once

#include "gate/local_paths.h"
#include "gate/tool.h"
#include "net/app_proxy.h"

namespace tavik::git {

/// What the tools that run git with a credential are built on. It must outlive them.
struct GitTools {
    store::Database& db;
    const vault::AccessChain& access;
    const net::AppProxy& proxy;
    const gate::LocalPaths& local_paths;
    const Clock& clock;
};

gate::Builtin git_clone(const GitTools& tools);
gate::Builtin git_push(const GitTools& tools);

/// A push that may overwrite the remote's history, here or from a working copy, is put to the user.
extern const gate::Escalation forced_push;
extern const gate::Escalation forced_tag_push;

/// The schema property of the `username` that both take.
Json username_property();

}  // namespace tavik::git
