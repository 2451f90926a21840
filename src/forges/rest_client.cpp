/*
 * Sends one tool call's requests to a forge with its credential and turns the responses into JSON,
 * failures or tool output. fetch builds on send, send on exchange, and exchange on prepare
 * followed by transmit. exchange also records the command and body that answer and
 * answer_with_body put in the summary; prepare and transmit record nothing when a tool calls them
 * directly. Forges::connect resolves the credential and makes the client.
 */
#include "forges/rest_client.h"

#include "base/text.h"
#include "forges/api_path.h"

namespace tavik::forges {
namespace {

// Headers already present win, so prepare calls this from the strongest source to the weakest.
void add_missing(net::Headers& headers, const net::Headers& defaults) {
    for (const auto& header : defaults) {
        if (!net::find_header(headers, header.first)) headers.push_back(header);
    }
}

// The header places leave the body alone. AccessToken writes into the body if that is a JSON
// object and otherwise into the URL, so prepare has to call this before it serialises the body.
void add_token(TokenPlace place, const std::string& token, net::HttpRequest& request, std::optional<Json>& body) {
    if (place == TokenPlace::Bearer) {
        request.headers.emplace_back("Authorization", "Bearer " + token);
    } else if (place == TokenPlace::Token) {
        request.headers.emplace_back("Authorization", "token " + token);
    } else if (place == TokenPlace::PrivateToken) {
        request.headers.emplace_back("PRIVATE-TOKEN", token);
    } else if (body && body->is_object()) {
        (*body)["access_token"] = token;
    } else {
        push_query_param(request.url, "access_token", token);
    }
}

std::string_view masked_token(TokenPlace place) {
    if (place == TokenPlace::Bearer) return "Bearer ***";
    if (place == TokenPlace::Token) return "token ***";
    return place == TokenPlace::PrivateToken ? "PRIVATE-TOKEN: ***" : "access_token=***";
}

}  // namespace

RestClient::RestClient(const net::HttpClient& http, const gate::ExecContext& call, std::string credential_name,
                       Secret token, std::string base, Dialect dialect)
    : http_(http),
      stop_(call.stop),
      quoter_(call.quoter()),
      credential_name_(std::move(credential_name)),
      token_(std::move(token)),
      base_(std::move(base)),
      dialect_(std::move(dialect)) {}

// The copy takes the timeout and the last command with it, but from then on each client records
// its own exchanges: answer on this one won't show what the other sent.
RestClient RestClient::at(std::string base) const {
    auto other = *this;
    other.base_ = std::move(base);
    return other;
}

Result<net::HttpRequest> RestClient::prepare(const RestRequest& request) const {
    // Tools check their own arguments; this holds even where one of them forgot.
    if (has_dot_segment(request.path)) return invalid_input("请求路径不能含 . 或 .. 路径段: {}", request.path);

    net::HttpRequest prepared{.method = request.method, .url = url(request.path), .timeout = timeout_, .stop = stop_};
    // A copy, because add_token may write the token into it and the caller's request must stay as
    // it was.
    auto body = request.body;
    add_token(dialect_.token_place, token_.expose(), prepared, body);
    add_missing(prepared.headers, request.headers);
    // A header_set that is given but empty still replaces the dialect's headers, so none of those
    // are sent.
    add_missing(prepared.headers, request.header_set.value_or(dialect_.headers));
    if (body) {
        add_missing(prepared.headers, {{"Content-Type", "application/json"}});
        prepared.body = dump_json(*body);
    }
    return prepared;
}

Result<net::HttpResponse> RestClient::transmit(const net::HttpRequest& request) const {
    auto result = http_.send(request);
    if (result) {
        // Tools cut the texts that they take from a body, and a secret that has been cut short would no longer be
        // masked.
        result->body = quoter_.mask(result->body);
        return std::move(*result);
    }
    // Once the status has come, it tells whether the forge acted.
    auto& error = result.error();
    using Kind = net::HttpError::Kind;
    // If a 201 arrives and its body then times out, the caller gets the 201 with an empty body, so
    // send succeeds while fetch fails for want of JSON. Without a partial response the error
    // itself is returned.
    if (!error.partial || (error.kind != Kind::Body && error.kind != Kind::Timeout)) return fail(error);
    error.partial->body.clear();
    return std::move(*error.partial);
}

Result<net::HttpResponse> RestClient::exchange(const RestRequest& request) {
    // Both records are taken from the request as the tool gave it, so the token that prepare adds
    // is in neither. They are set even if prepare then refuses the path.
    last_command_ = command_line(request.method, request.path);
    last_body_ = request.body ? dump_json(*request.body) : "";
    return transmit(TRY(prepare(request)));
}

Result<net::HttpResponse> RestClient::send(const RestRequest& request) {
    auto response = TRY(exchange(request));
    if (!response.ok()) return refusal(response, request.hint);
    return response;
}

Result<Json> RestClient::fetch(const RestRequest& request) {
    return json_of(TRY(send(request)));
}

Failure RestClient::refusal(const net::HttpResponse& response, std::string_view hint) const {
    // The dialect's own text replaces the status, the excerpt and the hint.
    if (const auto text = dialect_.explain ? dialect_.explain(response, quoter_) : std::nullopt) {
        return executor_failed("{}", *text);
    }
    return executor_failed("{} API 返回 {}{}", dialect_.label, status_and_excerpt(response), hint);
}

std::string RestClient::status_and_excerpt(const net::HttpResponse& response) const {
    return net::status_and_quote(response, quoter_, dialect_.excerpt_chars);
}

std::string RestClient::quote(const net::HttpResponse& response, size_t chars) const {
    return quoter_.quote(response.body, chars);
}

Result<Json> RestClient::json_of(const net::HttpResponse& response) const {
    return TRY_OR(parse_json(response.body), executor_failed("{}: {}", dialect_.not_json, error.text));
}

std::string RestClient::command_line(std::string_view method, std::string_view path) const {
    return fmt::format("{} {} ({})", method, url(path), masked_token(dialect_.token_place));
}

gate::ToolOutput RestClient::answer(std::string text, std::string_view detail) const {
    return answer_as(last_command_ + std::string(detail), std::move(text));
}

gate::ToolOutput RestClient::answer_with_body(std::string text) const {
    return answer(std::move(text), " body=" + last_body_);
}

gate::ToolOutput RestClient::answer_as(std::string summary, std::string text) const {
    return {.text = std::move(text), .credential_names = {credential_name_}, .summary = std::move(summary)};
}

Result<vault::OpenCredential> Forges::credential(gate::ExecContext& call, const std::string& name) const {
    return access.resolve_credential_for_tool(call.access, call.capability, name);
}

Result<std::optional<vault::OpenCredential>> Forges::peek(const gate::ExecContext& call, const Json& args) const {
    const auto name = string_at(args, "credential_name");
    if (!name) return std::nullopt;
    return TRY(access.peek_credential(call.access, call.capability, *name));
}

std::function<Status(gate::ExecContext&, Json&)> credential_check(const Forges& forges) {
    // Just the success of peek counts here: the credential is dropped, and a missing name passes.
    // The returned function keeps a reference, so forges must outlive it.
    return [&forges](gate::ExecContext& call, Json& args) -> Status {
        TRY(forges.peek(call, args));
        return {};
    };
}

Result<RestClient> Forges::connect(gate::ExecContext& call, const std::string& credential_name, std::string base,
                                   Dialect dialect) const {
    // Resolved before the client exists, so a credential that can't be had fails the call with no
    // request sent.
    auto token = TRY(credential(call, credential_name)).value;
    return RestClient(http, call, credential_name, std::move(token), std::move(base), std::move(dialect));
}

}  // namespace tavik::forges
