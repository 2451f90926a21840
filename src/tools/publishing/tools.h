#pragma once

#include <atomic>

#include "base/scheduler.h"
#include "gate/local_paths.h"
#include "gate/tool.h"
#include "net/http_client.h"
#include "net/service_addresses.h"
#include "vault/credentials.h"

namespace tavik::tools {

/// Looks crates up, and publishes them with a token that only cargo's environment ever holds.
struct CrateTools {
    const vault::AccessChain& access;
    const net::HttpClient& http;
    const net::AppProxy& proxy;
    const net::ServiceAddresses& services;
    /// Where rustup and cargo keep their homes unless RUSTUP_HOME or CARGO_HOME say otherwise.
    fs::path home;
    /// Where rustup and git are looked up, as PATH lists folders.
    std::string search_path;
    /// One publish at a time in the whole program.
    std::atomic_flag publishing;
};

std::vector<gate::Builtin> crate_tools(CrateTools& crates);

/// Maven settings files, Central Portal deployments and the central repository.
struct MavenTools {
    const vault::AccessChain& access;
    const vault::CredentialRows& rows;
    vault::Credentials& credentials;
    const net::HttpClient& http;
    const net::ServiceAddresses& services;
    /// Settings files are never written where they could replace what the system or Tavik relies on.
    const gate::LocalPaths& paths;
    /// Removes written settings files when their time is up.
    Scheduler& scheduler;
    /// Holds the default `.m2/settings.xml`.
    fs::path home;
};

std::vector<gate::Builtin> maven_tools(MavenTools& maven);

}  // namespace tavik::tools
