#pragma once

#include "gate/tool.h"
#include "net/http_client.h"
#include "net/service_addresses.h"

namespace tavik::forges {

enum class TokenPlace {
    Bearer,
    /// `Authorization: token …`, GitHub's older form.
    Token,
    PrivateToken,
    /// `access_token`, in a JSON body that is an object, and else in the query.
    AccessToken,
};

/// What sets one forge's interface apart, and how its tools word failures.
struct Dialect {
    std::string_view label;
    TokenPlace token_place = TokenPlace::Bearer;
    /// Sent with every request, after the token.
    net::Headers headers;
    /// How many characters of a refusal's body are quoted.
    size_t excerpt_chars = 300;
    /// Stands before the parser's message.
    std::string not_json;
    /// Another text for some refusals, such as an exhausted rate limit.
    std::function<std::optional<std::string>(const net::HttpResponse&, const Quoter&)> explain;
};

struct RestRequest {
    std::string method = "GET";
    /// Encoded, with its query, and below the client's base address.
    std::string path;
    std::optional<Json> body;
    /// These take the place of the dialect's headers of the same name.
    net::Headers headers;
    /// For a kind of request that a forge sends with another set: in the place of all of the dialect's headers.
    std::optional<net::Headers> header_set;
    /// Follows the text of a refusal.
    std::string_view hint;
};

/// One tool call's connection to one forge. Nothing is retried.
class RestClient {
public:
    RestClient(const net::HttpClient& http, const gate::ExecContext& call, std::string credential_name, Secret token,
               std::string base, Dialect dialect);

    /// The same credential at another base address.
    RestClient at(std::string base) const;
    std::string url(std::string_view path) const { return base_ + std::string(path); }
    /// For each request; 30 seconds unless it is set.
    void set_timeout(Duration timeout) { timeout_ = timeout; }

    /// Any status is a response. Its body is UTF-8, and empty if it broke off.
    Result<net::HttpResponse> exchange(const RestRequest& request);
    /// Fails on a status outside 2xx.
    Result<net::HttpResponse> send(const RestRequest& request);
    /// Fails also on a body that is not JSON.
    Result<Json> fetch(const RestRequest& request);
    Result<Json> get(std::string path) { return fetch({.path = std::move(path)}); }

    /// The two halves of `exchange`, for uploads and downloads that change the request in between.
    Result<net::HttpRequest> prepare(const RestRequest& request) const;
    Result<net::HttpResponse> transmit(const net::HttpRequest& request) const;

    Failure refusal(const net::HttpResponse& response, std::string_view hint = {}) const;
    /// "404 Not Found: " and the start of the body, as long as the dialect quotes it.
    std::string status_and_excerpt(const net::HttpResponse& response) const;
    /// The start of the body, masked with the call's secrets.
    std::string quote(const net::HttpResponse& response, size_t chars) const;
    const Quoter& quoter() const { return quoter_; }
    Result<Json> json_of(const net::HttpResponse& response) const;

    /// For the audit row: "POST url (Bearer ***)".
    std::string command_line(std::string_view method, std::string_view path) const;
    /// The tool's result. Its summary is the command line of the last exchange, followed by `detail`.
    gate::ToolOutput answer(std::string text, std::string_view detail = {}) const;
    /// The detail is " body=" with the JSON of the last exchange.
    gate::ToolOutput answer_with_body(std::string text) const;
    /// With a summary of the tool's own.
    gate::ToolOutput answer_as(std::string summary, std::string text) const;

private:
    const net::HttpClient& http_;
    std::stop_token stop_;
    const Quoter& quoter_;
    std::string credential_name_;
    Secret token_;
    std::string base_;
    Dialect dialect_;
    Duration timeout_ = 30s;
    std::string last_command_;
    std::string last_body_;
};

/// What the tools of every forge are built on.
struct Forges {
    const vault::AccessChain& access;
    const net::HttpClient& http;
    const net::ServiceAddresses& addresses;

    /// Counts as a use, and registers the value for masking.
    Result<vault::OpenCredential> credential(gate::ExecContext& call, const std::string& name) const;
    /// The credential that the call's `credential_name` names, as the tool would get it but without counting a use:
    /// for the checks made before the person is asked. Nothing when the argument is missing, which `run` refuses.
    Result<std::optional<vault::OpenCredential>> peek(const gate::ExecContext& call, const Json& args) const;
    /// A client whose token is the credential's whole value, whatever its kind.
    Result<RestClient> connect(gate::ExecContext& call, const std::string& credential_name, std::string base,
                               Dialect dialect) const;
};

/// The `prepare` of a tool that uses the credential as it is: a call whose credential doesn't exist, has expired or
/// may not serve the tool can't run whatever the person answers, so it is refused before anyone is asked.
std::function<Status(gate::ExecContext&, Json&)> credential_check(const Forges& forges);

/// Adds the key to a request's body if the argument was given.
template <class T>
void put_given(Json& body, const char* key, const std::optional<T>& value) {
    if (value) body[key] = to_json(*value);
}

}  // namespace tavik::forges
