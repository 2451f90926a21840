#include "tools/http/http_request.h"

#include <fstream>

#include "base/encoding.h"
#include "gate/test_gate.h"
#include "support/hostile_run.h"
#include "support/http_server.h"
#include "support/proxy_servers.h"

namespace tavik::tools {
namespace {

using test::CredentialKind;
using test::must;
using test::Reply;
using testing::HasSubstr;

const std::string secret = "sk/live+0123456789abcdef=";
/// A public address, which needs no resolver. The proxy answers in its place.
const std::string site = "http://93.184.216.34";

class HttpRequest : public testing::Test, public test::TestGate {
protected:
    HttpRequest() {
        add_credential("api_key", CredentialKind::HttpApi, secret);
        install({http_request(tool)});
        use_proxy(server.url());
    }

    std::string send(Json args) {
        args.emplace("credential_name", "api_key");
        if (!args.contains("requests")) args.emplace("url", site + "/x");
        return answer("http_request", std::move(args));
    }

    test::HttpServer server;
    const HttpTool tool{vault->access, http};
};

TEST_F(HttpRequest, PutsTheSecretWhereTheInjectionSays) {
    send({{"method", "post"}, {"body", "{}"}});
    EXPECT_EQ(server.last_request().method, "POST");
    EXPECT_EQ(server.last_request().header("authorization"), "Bearer " + secret);

    send({{"injection", "x-api-key"}});
    EXPECT_EQ(server.last_request().header("x-api-key"), secret);

    send({{"injection", "query:key"}, {"url", site + "/x?a=1#part"}});
    EXPECT_EQ(server.last_request().parameter("key"), secret);

    send({{"injection", "none"}});
    EXPECT_EQ(server.last_request().header("authorization"), std::nullopt);
}

TEST_F(HttpRequest, AnEchoedSecretIsMaskedInEveryEncodingAndFromEveryOffset) {
    for (const auto& echo : {secret, percent_encode(secret), base64_encode(secret)}) {
        server.on("GET", "/x", Reply{.body = "you sent " + echo + "."});
        const auto tail = echo.substr(echo.size() - 12);

        EXPECT_THAT(send({{"injection", "query:key"}}), AllOf(HasSubstr("you sent"), Not(HasSubstr(tail))));
        EXPECT_THAT(send({{"start_index", 12}}), Not(HasSubstr(tail)));
        EXPECT_THAT(send({{"requests", Json::array({{{"url", site + "/x"}}})}}), Not(HasSubstr(tail)));
        EXPECT_THAT(dump_json(to_json(audit_rows())), Not(HasSubstr(tail)));
    }
}

// A page from the middle of a large body costs the body once: it is read into one buffer, neither the whole nor a
// masked copy of it is made, and the secret that the page's edge cuts is masked all the same.
TEST_F(HttpRequest, APageOfALargeBodyHoldsTheBodyOnce) {
    // Not a power of two: a buffer that doubles as the body comes would hold about one and a half bodies at its last
    // step.
    constexpr size_t body_bytes = size_t{80} << 20;
    constexpr size_t middle = body_bytes / 2;
    constexpr size_t allowance = size_t{16} << 20;
    const auto folder = home / "served";
    fs::create_directories(folder);
    {
        // Lines of text, with the secret across the page's start.
        std::ofstream file(folder / "big.json", std::ios::binary);
        const auto line = std::string(1023, 'x') + "\n";
        for (size_t at = 0; at < body_bytes; at += line.size()) file << line;
        file.seekp(middle - 10);
        file << secret;
    }
    const test::FileServer files(folder);
    use_proxy(files.url());

    test::reset_peak_resident();
    const auto resting = test::resident_bytes();
    const auto started = std::chrono::steady_clock::now();
    const auto text = send({{"url", site + "/big.json"}, {"start_index", middle}});
    const auto taken = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const auto growth = test::peak_resident_bytes() - resting;
    std::cout << fmt::format("a page at {} of a {:.0f} MiB body took {:.0f} ms, the peak grew by {:.1f} MiB\n", middle,
                             body_bytes / 1048576.0, taken, growth / 1048576.0);
    EXPECT_LT(growth, allowance);
    EXPECT_THAT(text, HasSubstr(fmt::format("本次展示 [{}, {})", middle, middle + 8192)));
    EXPECT_THAT(text, AllOf(HasSubstr("--- body ---\n" + std::string(secret_mask) + "xxx"),
                            Not(HasSubstr(secret.substr(10, 6)))));
}

// The use and the audit row are one commit, synced once: a call costs the disk one sync, and a crash keeps either both
// or neither. A use stands even when its row can't be written.
TEST_F(HttpRequest, ACallWritesItsUseWithItsAuditRowInOneCommit) {
    const auto line = std::string(127, 'x') + "\n";
    std::string body;
    for (size_t at = 0; at < (size_t{1} << 20); at += line.size()) body += body.size() == 512 * 1024 ? secret : line;
    server.on("GET", "/body", Reply{.body = body});
    server.on("GET", "/cut", Reply{.body = body}.cut_after(4096));
    send({{"url", site + "/body"}});

    struct Case {
        std::string what;
        std::string path;
        std::optional<store::AuditStatus> row;
    };
    const Case cases[] = {
        {"8 KiB of a 1 MiB body", "/body", store::AuditStatus::Success},
        {"a body that breaks off", "/cut", store::AuditStatus::Error},
        {"no audit table to write to", "/body", std::nullopt},
    };
    for (const auto& [what, path, row] : cases) {
        SCOPED_TRACE(what);
        if (!row) must(vault->db.execute_batch("ALTER TABLE vault_audit_logs RENAME TO audit_elsewhere"));
        const auto uses = must(vault->rows.named("api_key")).use_count;
        const auto rows = row ? audit_rows().size() : 0;
        const auto commits = vault->db.commits();

        std::ignore = call("http_request", {{"credential_name", "api_key"}, {"url", site + path}});
        const auto taken = vault->db.commits() - commits;
        const auto used = must(vault->rows.named("api_key"));
        std::cout << fmt::format("{}: {} commits, use_count {} to {}\n", what, taken, uses, used.use_count);
        EXPECT_EQ(taken, 1u);
        EXPECT_EQ(used.use_count, uses + 1);
        EXPECT_EQ(used.last_used_at, clock.unix_seconds());
        if (!row) continue;
        ASSERT_EQ(audit_rows().size(), rows + 1);
        EXPECT_EQ(audit_rows().back().status, *row);
    }
}

// A call's commit writes its audit row and the use, each page encrypted and synced before the answer. The use
// changes the credential's row and its orders of the listing by use count; by last use only when that moves on, as it
// doesn't for a call in the second of the one before.
TEST_F(HttpRequest, ACallInTheSecondOfTheLastWritesNoneOfTheLastUsesOrders) {
    send({});
    const auto pages_of_a_call = [&] {
        const auto pages = vault->db.pages_written();
        send({});
        return vault->db.pages_written() - pages;
    };
    // The least of a few, past the audit table's leaves that now and then split.
    uint64_t same_second = UINT64_MAX;
    uint64_t next_second = UINT64_MAX;
    for (int round = 0; round < 4; ++round) {
        same_second = std::min(same_second, pages_of_a_call());
        clock.advance(1s);
        next_second = std::min(next_second, pages_of_a_call());
    }
    const auto used = must(vault->rows.named("api_key"));
    std::cout << fmt::format("pages a call's commit writes: {} in the second of the last call, {} in a new second\n",
                             same_second, next_second);
    EXPECT_EQ(next_second - same_second, 4u);
    EXPECT_EQ(used.use_count, 9);
    EXPECT_EQ(used.last_used_at, clock.unix_seconds());
}

TEST_F(HttpRequest, ReachesNothingOnThisMachineAndFollowsNoRedirectThere) {
    for (const auto* url : {"http://localhost/x", "http://2130706433/x", "http://[::ffff:127.0.0.1]/x",
                            "http://169.254.169.254/latest", "file:///etc/passwd"}) {
        EXPECT_FALSE(call("http_request", {{"credential_name", "api_key"}, {"url", url}})) << url;
    }
    EXPECT_THAT(server.requests(), testing::IsEmpty());

    server.on("GET", "/x", Reply::redirect(server.url("/private")));
    send(Json::object());
    EXPECT_EQ(server.requests().size(), 1u);
}

// Nothing that the person could answer would make these calls run, so nobody is asked.
TEST_F(HttpRequest, RefusesBeforeAskingWhatNoAnswerCouldChange) {
    const std::string invalid = AppError{ErrorKind::InvalidInput, ""}.message();
    const std::pair<Json, std::string> cases[] = {
        {{{"credential_name", "absent"}}, AppError{ErrorKind::NotFound, ""}.message() + "凭据 'absent' 不存在"},
        {{{"url", "ftp://93.184.216.34/x"}}, invalid + "仅支持 http/https 协议，收到 scheme=ftp"},
        {{{"url", "http://127.0.0.1/x"}},
         invalid + "SSRF 守卫拒绝：目标 127.0.0.1 解析到内网/环回/云元数据地址，禁止访问"},
        {{{"url", "http://localhost/x"}},
         invalid + "SSRF 守卫拒绝：目标 localhost 解析到内网/环回/云元数据地址，禁止访问"},
        {{{"injection", "header"}},
         invalid + "未知 injection 风格: header（允许 bearer / x-api-key / basic / query:KEY / none）"},
    };
    for (const auto& [args, refusal] : cases) {
        SCOPED_TRACE(dump_json(args));
        EXPECT_EQ(send(args), refusal);
        EXPECT_EQ(audit_rows().front().status, store::AuditStatus::Rejected);
    }
    EXPECT_THAT(user.asked.get(), testing::IsEmpty());
    EXPECT_THAT(server.requests(), testing::IsEmpty());

    // A batch asks once and reports the refused item in its place.
    server.on("GET", "/x", Reply{.body = "fine"});
    const auto items = Json::array({{{"url", site + "/x"}}, {{"url", "http://127.0.0.1/x"}}});
    EXPECT_THAT(send({{"requests", items}}), HasSubstr("共 2 条，成功 1，失败 1"));
    EXPECT_EQ(user.asked.get().size(), 1u);
}

// The kind's prefix is the message's own start; the client's reason follows it, said once.
TEST_F(HttpRequest, ATransportFailureSaysItsKindOnce) {
    const std::string prefix = AppError{ErrorKind::Http, ""}.message();
    std::stop_source stop;
    server.on("GET", "/cut", Reply{.body = "0123456789"}.cut_after(4));
    server.on("GET", "/stopped", [&](const test::ReceivedRequest&) {
        stop.request_stop();
        return Reply::silence();
    });
    const std::pair<std::string, std::string> cases[] = {
        {"/cut", prefix + "error reading response from http://93.184.216.34: "},
        {"/stopped", prefix + "操作已取消"},
    };
    for (const auto& [path, opening] : cases) {
        const auto failure =
            call("http_request", {{"credential_name", "api_key"}, {"url", site + path}}, stop.get_token());
        ASSERT_FALSE(failure) << path;
        const auto message = failure.error().message();
        std::cout << fmt::format("{}: {} {}\n", path, failure.error().code(), message);
        EXPECT_EQ(failure.error().code(), "HTTP_ERROR");
        EXPECT_THAT(message, testing::StartsWith(opening));
        EXPECT_THAT(message.substr(prefix.size()), Not(HasSubstr(prefix)));
    }
}

TEST_F(HttpRequest, ABatchIsApprovedOnceAndStopsAtAFailureIfAsked) {
    server.on("*", "/good", Reply{.body = "fine"});
    const auto items = Json::array(
        {{{"url", site + "/good"}}, {{"url", site + "/bad"}, {"method", "DELETE"}}, {{"url", site + "/good"}}});

    EXPECT_THAT(send({{"requests", items}}), HasSubstr("共 3 条，成功 2，失败 1"));
    ASSERT_EQ(user.asked.get().size(), 1u);
    EXPECT_EQ(user.asked.get()[0].batch_items->at(1).method, "DELETE");

    EXPECT_THAT(send({{"requests", items}, {"stop_on_error", true}}), HasSubstr("在第 2 条停止"));
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(HttpRequest, ACredentialOutsideTheTokensScopeIsNotSent) {
    visible_credentials = {{"another"}};
    EXPECT_FALSE(call("http_request", {{"credential_name", "api_key"}, {"url", site + "/x"}}));
    EXPECT_THAT(server.requests(), testing::IsEmpty());
}

}  // namespace
}  // namespace tavik::tools
