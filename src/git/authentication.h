#pragma once

#include "gate/tool.h"
#include "git/runner.h"
#include "net/app_proxy.h"

// A token reaches git in one environment variable of one run: never on a command line, in a URL or on disk.
namespace tavik::git {

/// The `token` member of a value that is a JSON object, and else the whole value.
Secret token_from_credential_value(const Secret& value);

Result<std::string> git_username_for(const std::optional<std::string>& given, std::string_view url,
                                     const std::optional<std::string>& account);

Secret git_basic_credential(std::string_view user, const Secret& token);

/// Binds the credential to the URL's origin, switches credential helpers off and applies the proxy setting.
GitEnv git_auth_env(const net::AppProxy& proxy, std::string_view url, std::string_view user, const Secret& token);

/// The environment for one call's runs against one remote.
class GitLogin {
public:
    /// Registers what it derives from the credential with `secrets`, so that it is masked wherever git echoes it.
    static Result<GitLogin> open(vault::RedactionBag& secrets, const net::AppProxy& proxy,
                                 const vault::OpenCredential& credential, std::string_view url,
                                 const std::optional<std::string>& username);

    GitLogin(GitLogin&&) = default;
    ~GitLogin();

    const GitEnv& env() const { return env_; }

private:
    explicit GitLogin(GitEnv env) : env_(std::move(env)) {}

    GitEnv env_;
};

/// What the user must be asked before the credential goes to a host that is not its own forge.
std::optional<std::string> foreign_host_warning(const vault::AccessChain& access, const gate::ExecContext& call,
                                                const std::string& credential_name, std::string_view url);

}  // namespace tavik::git
