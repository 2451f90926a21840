#pragma once

#include "crypto/secret.h"
#include "net/http_client.h"
#include "net/service_addresses.h"

namespace tavik::maintenance {

struct TestOutcome {
    bool ok = false;
    /// What was checked and what came back, for the user.
    std::string summary;
    uint64_t latency_ms = 0;
    /// The account that the service knows the credential by.
    std::optional<std::string> login;
};
TAVIK_RECORD(TestOutcome, ok, summary, latency_ms, (login, omit_empty))

inline constexpr const char* probe_user_agent = "Tavik/0.1 (vault-test)";

/// Bodies that say nothing are not waited for.
enum class ReadBody { Never, OnSuccess, Always };

struct ProbeRequest {
    std::string url;
    net::Headers headers;
    ReadBody read_body = ReadBody::Never;
    Duration timeout = 8s;
};

struct ProbeAnswer : net::HttpResponse {
    /// Until the status arrived.
    uint64_t latency_ms = 0;

    TestOutcome outcome(bool accepted, std::string summary, std::optional<std::string> login = std::nullopt) const {
        return {accepted, std::move(summary), latency_ms, std::move(login)};
    }
};

/// One test's way to its service.
struct ProbeContext {
    const net::HttpClient& http;
    const net::ServiceAddresses& services;
    const Clock& clock;
    std::stop_token stop;
    /// Holds the tested value's secrets, for quoting what the service says.
    const Quoter& quoter;

    Result<ProbeAnswer> get(ProbeRequest request) const;
};

/// Asks a service once whether it accepts the value, and changes nothing there.
using Probe = std::function<Result<TestOutcome>(const ProbeContext& context, const Secret& value)>;

}  // namespace tavik::maintenance
