#include "net/http_client.h"

#include <future>

#include "support/eventually.h"
#include "support/http_server.h"
#include "support/manual_clock.h"
#include "support/places.h"
#include "support/proxy_servers.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace net;
using testing::ElementsAre;
using testing::HasSubstr;
using Kind = HttpError::Kind;

class Http : public testing::Test {
protected:
    Http() { server.on("*", "/*", Reply{200, "hello", {{"X-Answer", " 42 "}}}); }

    HttpError error_of(const HttpRequest& request) {
        auto result = http.send(request);
        if (result) throw std::runtime_error("succeeded: " + request.url);
        return result.error();
    }
    std::string named_url(std::string_view path) const {
        return fmt::format("http://api.test:{}{}", server.port(), path);
    }

    HttpServer server;
    AppProxy proxy;
    HttpClient http{proxy};
};

TEST_F(Http, SendsOnlyWhatItIsGiven) {
    const auto response = must(http.send({.method = "POST",
                                          .url = server.url("/a/../b c?q=é#hidden"),
                                          .headers = {{"X-A", "1"}, {"X-A", ""}, {"Transfer-Encoding", "chunked"}},
                                          .body = "data"}));
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.headers, (Headers{{"x-answer", "42"}, {"content-length", "5"}}));
    const auto seen = server.last_request();
    EXPECT_EQ(seen.target, "/b%20c?q=%C3%A9");
    EXPECT_EQ(seen.body, "data");
    EXPECT_EQ(seen.headers, (Headers{{"Host", fmt::format("127.0.0.1:{}", server.port())},
                                     {"Accept", "*/*"},
                                     {"X-A", "1"},
                                     {"X-A", ""},
                                     {"Content-Length", "4"}}));

    must(http.send({.method = "PUT", .url = server.url("/a/../b"), .keep_dot_segments = true}));
    EXPECT_EQ(server.last_request().path, "/a/../b");
    EXPECT_EQ(server.last_request().header("content-length"), "0");
    EXPECT_EQ(must(http.send({.method = "HEAD", .url = server.url()})).header("Content-Length"), "5");
}

TEST_F(Http, RefusesInjectionBeforeSendingAnything) {
    for (const auto& request : std::vector<HttpRequest>{
             {.url = server.url(), .headers = {{"X-A", "secret\r\nX-B: 2"}}},
             {.url = server.url(), .headers = {{"X-A: 1\r\nX-B", "2"}}},
             {.method = "GET / HTTP/1.1\r\n", .url = server.url()},
             {.url = "file:///etc/passwd"},
             {.url = server.url(), .pinned = ResolvedTarget{"other.test", {*IpAddress::parse("127.0.0.1")}}},
         }) {
        EXPECT_EQ(error_of(request).kind, Kind::Request);
        EXPECT_THAT(error_of(request).text, Not(HasSubstr("secret")));
    }
    EXPECT_THAT(server.requests(), ElementsAre());
}

TEST_F(Http, ReusesConnectionsButNeverRepeatsAPost) {
    must(http.send({.url = server.url()}));
    must(http.send({.url = server.url()}));
    EXPECT_EQ(server.last_request().connection, 1);

    server.on("POST", "/", Reply::hang_up());
    EXPECT_EQ(error_of({.method = "POST", .url = server.url()}).kind, Kind::Exchange);
    EXPECT_EQ(server.requests().size(), 3U);
}

TEST_F(Http, KeepsCredentialsWithinTheirOrigin) {
    HttpServer other;
    server.on("*", "/start", Reply::redirect("next", 303));
    server.on("*", "/next", Reply::redirect(other.url("/file"), 307));
    other.on("*", "/file", Reply{200, "file"});
    const Headers headers{{"Authorization", "Bearer x"}, {"PRIVATE-TOKEN", "x"}, {"Range", "bytes=1-"}};

    EXPECT_EQ(must(http.send({.method = "POST", .url = server.url("/start"), .headers = headers, .body = "x"})).body,
              "file");
    EXPECT_THAT(server.request_lines(), ElementsAre("POST /start", "GET /next"));
    EXPECT_EQ(server.last_request().header("private-token"), "x");
    EXPECT_FALSE(other.last_request().header("authorization") || other.last_request().header("private-token"));
    EXPECT_EQ(other.last_request().header("range"), "bytes=1-");

    EXPECT_EQ(must(http.send({.method = "POST", .url = server.url("/next"), .body = "token=x"})).status, 307);
    EXPECT_EQ(other.requests().size(), 1U);

    // A sign-in page behind a moved POST is not the service's answer.
    server.on("*", "/moved", Reply::redirect(server.url("/next"), 301));
    server.on("*", "/found", Reply::redirect("/start"));
    for (const auto& [path, status] : {std::pair{"/moved", 301}, {"/found", 302}}) {
        EXPECT_EQ(must(http.send({.method = "POST", .url = server.url(path), .body = "x"})).status, status);
    }
    EXPECT_THAT(server.request_lines(), testing::IsSupersetOf({"POST /moved", "POST /found"}));
    EXPECT_EQ(std::ranges::count(server.request_lines(), "GET /start"), 0);
    EXPECT_EQ(std::ranges::count(server.request_lines(), "GET /next"), 1);
}

TEST_F(Http, FollowsRedirectsWithinLimits) {
    server.on("*", "/kept", Reply::redirect("/end", 308));
    must(http.send({.method = "PUT", .url = server.url("/kept"), .body = "again"}));
    EXPECT_EQ(server.last_request().path + server.last_request().body, "/endagain");
    EXPECT_EQ(must(http.send({.url = server.url("/kept"), .redirects = never_redirect})).body, "moved");

    server.on("*", "/file", Reply::redirect("file:///etc/passwd"));
    EXPECT_EQ(must(http.send({.url = server.url("/file")})).status, 302);

    server.on("*", "/loop", Reply::redirect("/loop"));
    EXPECT_EQ(error_of({.url = server.url("/loop")}).kind, Kind::Redirect);
    EXPECT_EQ(std::ranges::count(server.request_lines(), "GET /loop"), 11);
}

TEST_F(Http, StreamsFromAFileAndIntoASink) {
    const TempHome home;
    const std::string middle(3 << 20, 'm');
    const auto path = home.write("file", "<" + middle + ">");
    RequestBody body = "[";
    body.append(FileRange{must(FileRange::whole(path)).file, 1, middle.size()});
    body.append("]");
    server.on("PUT", "/echo", [](const ReceivedRequest& request) { return Reply{201, request.body}; });

    std::string received;
    HttpRequest request{.method = "PUT", .url = server.url("/echo"), .body = body, .max_body_bytes = 1};
    request.sink = [&](const HttpResponse& head) -> Result<BodyWriter> {
        EXPECT_EQ(head.status, 201);
        return [&](std::string_view bytes) {
            received += bytes;
            return Status();
        };
    };
    EXPECT_EQ(must(http.send(request)).body, "");
    EXPECT_TRUE(received == "[" + middle + "]");

    request.sink = [](const HttpResponse&) -> Result<BodyWriter> {
        return [](std::string_view) { return io_error("disk full"); };
    };
    EXPECT_EQ(AppError(error_of(request)), io_error("disk full").value());
    fs::resize_file(path, 10);
    EXPECT_THAT(error_of(request).text, HasSubstr("became shorter"));
}

TEST_F(Http, TellsItsFailuresApart) {
    const auto closed_port = HttpServer().url("/secret?token=secret");
    EXPECT_EQ(error_of({.url = closed_port}).kind, Kind::Connect);
    EXPECT_THAT(error_of({.url = closed_port}).text, Not(HasSubstr("secret")));
    EXPECT_EQ(error_of({.url = server.url(), .max_body_bytes = 4}).kind, Kind::TooLarge);
    EXPECT_TRUE(http.send({.url = server.url(), .max_body_bytes = 5}));

    server.on("GET", "/cut", Reply{200, "hello"}.cut_after(2));
    const auto cut = error_of({.url = server.url("/cut")});
    EXPECT_EQ(cut.kind, Kind::Body);
    EXPECT_EQ(cut.partial->body, "he");
    EXPECT_TRUE(cut.ended_short);

    server.on("GET", "/slow", Reply{200, "hello"}.stalled_after(2));
    EXPECT_EQ(error_of({.url = server.url("/slow"), .timeout = 50ms}).kind, Kind::Timeout);
    const auto silent = error_of({.url = server.url("/slow"), .timeout = {}, .idle_timeout = 50ms});
    EXPECT_EQ(silent.kind, Kind::Timeout);
    EXPECT_FALSE(silent.ended_short);
}

TEST_F(Http, WaitsForSilenceToLastItsWholeIdleTimeOnTheClockItIsGiven) {
    server.on("GET", "/slow", Reply{200, "hello"}.stalled_after(2));
    ManualClock clock;
    std::atomic<int> waits = 0;
    std::promise<void> arrived;
    HttpRequest request{
        .url = server.url("/slow"), .timeout = {}, .idle_timeout = 30s, .clock = &clock, .on_wait = [&] { ++waits; }};
    size_t received = 0;
    request.sink = [&](const HttpResponse&) -> Result<BodyWriter> {
        return [&](std::string_view bytes) {
            received += bytes.size();
            if (received == 2) arrived.set_value();
            return Status();
        };
    };
    auto sent = std::async(std::launch::async, [&] { return http.send(request); });
    arrived.get_future().wait();

    clock.advance(30s - 1ms);
    // Two waits more: the transfer has looked at the clock since it moved.
    const int seen = waits;
    ASSERT_TRUE(eventually([&] { return waits >= seen + 2; }, 10s));
    EXPECT_EQ(sent.wait_for(0s), std::future_status::timeout) << "gave up before the silence had lasted 30 s";

    clock.advance(1ms);
    ASSERT_EQ(sent.wait_for(patient(10s)), std::future_status::ready);
    const auto silent = sent.get();
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, Kind::Timeout);
    fmt::print("gave up once the clock had moved {} ms since the last byte, having waited {} times\n",
               Duration(30s).count(), waits.load());
}

TEST_F(Http, HangsUpWhenStopped) {
    server.on("GET", "/", Reply::silence());
    std::jthread caller([&](std::stop_token stop) {
        EXPECT_EQ(error_of({.url = server.url(), .timeout = {}, .stop = stop}).kind, Kind::Stopped);
    });
    server.wait_for_requests(1);
    caller.request_stop();
    server.wait_for_hang_ups(1);
}

TEST_F(Http, ConnectsOnlyToPinnedAddresses) {
    server.on("GET", "/away", Reply::redirect(server.url("/internal")));
    const auto pin = [](std::string host, const char* address) {
        return ResolvedTarget{std::move(host), {*IpAddress::parse(address)}};
    };
    EXPECT_EQ(must(http.send({.url = named_url("/away"), .pinned = pin("api.test", "127.0.0.1")})).status, 302);

    const auto local = fmt::format("http://localhost:{}", server.port());
    must(http.send({.url = local}));
    EXPECT_EQ(error_of({.url = local, .pinned = pin("localhost", "127.0.0.2")}).kind, Kind::Connect);
}

TEST_F(Http, VerifiesCertificates) {
    const HttpClient trusting(proxy, server.enable_tls("api.test"));
    EXPECT_EQ(must(trusting.send({.url = server.tls_url()})).body, "hello");
    EXPECT_EQ(error_of({.url = server.tls_url()}).kind, Kind::Connect);
    EXPECT_FALSE(trusting.send({.url = fmt::format("https://localhost:{}", server.port())}));
}

TEST_F(Http, UsesTheApplicationProxyAndNoOther) {
    HttpServer relay;
    relay.on("GET", "/x", Reply{200, "relayed"});
    setenv("http_proxy", relay.url().c_str(), 1);
    setenv("no_proxy", "*", 1);
    setenv("SSL_CERT_FILE", relay.enable_tls("api.test").c_str(), 1);
    const ResolvedTarget pin{"api.test", {*IpAddress::parse("127.0.0.1")}};
    EXPECT_EQ(must(http.send({.url = named_url("/x"), .pinned = pin})).body, "hello");

    proxy.install(must(parse_proxy_url(fmt::format("me:p%40ss@127.0.0.1:{}", relay.port()))), "");
    EXPECT_EQ(must(http.send({.url = server.url("/x")})).body, "hello");
    EXPECT_EQ(must(http.send({.url = "http://api.test/x", .pinned = pin})).body, "relayed");
    EXPECT_EQ(relay.last_request().header("proxy-authorization"), "Basic bWU6cEBzcw==");
    EXPECT_EQ(must(HttpClient(proxy).send({.url = "https://api.test/x"})).body, "relayed");
    EXPECT_THAT(relay.request_lines(), ElementsAre("GET http://api.test/x", "CONNECT api.test:443", "GET /x"));
    for (const char* name : {"http_proxy", "no_proxy", "SSL_CERT_FILE"}) unsetenv(name);
}

TEST_F(Http, TakesTheProxyThatTheRequestChooses) {
    HttpServer relay;
    relay.on("GET", "/x", Reply{200, "relayed"});
    const auto relay_url = must(parse_proxy_url(relay.url()));
    proxy.install(relay_url, "");
    const ResolvedTarget pin{"api.test", {*IpAddress::parse("127.0.0.1")}};
    EXPECT_EQ(must(http.send({.url = named_url("/x"), .pinned = pin, .proxy = ProxyChoice::direct()})).body, "hello");
    EXPECT_EQ(must(http.send({.url = server.url("/x"), .proxy = ProxyChoice::through(relay_url)})).body, "relayed");
    EXPECT_THAT(relay.request_lines(), ElementsAre(fmt::format("GET {}", server.url("/x"))));

    const ProxyLogin login{"me", "p@ss 口令"};
    const SocksProxy socks(login);
    const auto through_socks = [&](const ProxyLogin& login) {
        return ProxyChoice::through(must(parse_proxy_url(socks.url(login))));
    };
    EXPECT_EQ(must(http.send({.url = server.url("/x"), .proxy = through_socks(login)})).body, "hello");
    EXPECT_EQ(error_of({.url = server.url("/x"), .proxy = through_socks({"me", "wrong"})}).kind, Kind::Connect);
}

}  // namespace
}  // namespace tavik::test
