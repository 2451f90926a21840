#pragma once

#include "forges/rest_client.h"
#include "support/http_server.h"
#include "vault/test_vault.h"

namespace tavik::test {

/// One request that a tool must send, and what the forge says to it.
struct Exchange {
    std::string request;  ///< "METHOD target".
    Reply reply;
    std::string body;  ///< As it must be sent.
    /// Compared unless it is empty: the headers as sent, one "Name: value" a line and in the order of their names, but
    /// those of the transport.
    std::string headers;
};

struct ToolCase {
    std::string tool;
    std::string args;  ///< JSON, laid over the fixture's `usual_args`.
    std::vector<Exchange> exchanges;
    /// The tool's text, or the message of its failure. A closing "*" stands for any rest.
    std::string answer;
    /// Compared unless it is empty.
    std::string summary;
};

/// A vault, and a recording server in the place of every forge: GitHub at its root, the others below "/upload",
/// "/gitee" and "/gitcode". It speaks TLS too. In expected texts "{server}" stands for its address.
class TestForge : public TestVault {
public:
    TestForge();

    void add_tools(std::vector<gate::Builtin> tools);
    Result<gate::ToolOutput> call(const std::string& tool, const Json& args, std::stop_token stop = {});
    /// Runs the cases in order. Each must send exactly its requests, and give its answer.
    void check(const std::vector<ToolCase>& cases);
    /// What of GitHub's requests among these doesn't fit its published description of its interface.
    std::string github_misfits(const std::vector<ReceivedRequest>& requests) const;

    Json usual_args = Json::object();
    HttpServer server;
    net::ServiceAddresses addresses;
    net::AppProxy proxy;
    net::HttpClient http;
    forges::Forges forges;

private:
    void check_case(const ToolCase& expected);

    std::vector<gate::Builtin> tools_;
};

}  // namespace tavik::test
