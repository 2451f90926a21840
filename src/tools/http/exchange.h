#pragma once

#include "gate/tool.h"
#include "net/http_client.h"
#include "vault/http_auth.h"

namespace tavik::tools {

struct HttpTool {
    const vault::AccessChain& access;
    const net::HttpClient& http;
};

/// One request as the agent describes it.
struct BatchItem {
    std::string url;
    std::optional<std::string> method;
    std::optional<std::string> body;
    std::optional<std::string> content_type;
    std::optional<Json> extra_headers;
};
TAVIK_RECORD(BatchItem, url, method, body, content_type, extra_headers)

Result<std::string> normalise_http_method(const std::optional<std::string>& method);
Status check_injection_style(std::string_view style);

/// Sends an agent's requests with one credential, which is resolved once.
class AuthenticatedSender {
public:
    struct Options {
        std::string credential_name;
        std::optional<std::string> injection;
        Json shared_headers;
        Duration timeout;
    };

    /// What `open` would refuse, found out without using the credential.
    static Status check(const HttpTool& tool, const gate::ExecContext& call, const Options& options);
    static Result<AuthenticatedSender> open(const HttpTool& tool, gate::ExecContext& call, Options options);

    /// What an exchange shows: the response without its body, and the window of the body that was asked for.
    struct Exchange {
        net::HttpResponse response;
        /// Masked as the whole body would be, so that no cut of it holds part of a secret.
        MaskedPiece shown;
    };

    /// The item's method is normalised, and its URL was let through the address guard to `target`. Of the body only
    /// the window of `bytes` from `start` is kept, as it arrives: a large answer is never held.
    Result<Exchange> send(const BatchItem& item, net::ResolvedTarget target, size_t start, size_t bytes) const;

    /// For the audit row.
    std::string masked_url(std::string_view url) const;
    std::string describe_auth() const;
    bool uses_profile() const { return profile_description_.has_value(); }

private:
    AuthenticatedSender(const HttpTool& tool, gate::ExecContext& call, Options options)
        : tool_(tool), call_(call), options_(std::move(options)) {}

    static Status check_injection_fits(vault::CredentialKind kind, const Options& options);
    void inject_plain(const Secret& secret);
    Status inject_profile(const Secret& value);
    Status add_extra_headers(net::Headers& headers, const Json& extra) const;

    const HttpTool& tool_;
    gate::ExecContext& call_;
    Options options_;
    vault::AuthInjection injection_;
    std::optional<std::string> profile_description_;
};

}  // namespace tavik::tools
