/*
 * Checks the crates_info report against a local server that plays both crates.io and docs.rs. The
 * fixture points both service addresses at it, each test registers replies by path before the call
 * that asks for them, and info returns the tool's answer as text. A failed crate request ends in
 * an error text, while failed owners or documentation requests only show inside the report.
 */
#include "base/product.h"
#include "gate/test_gate.h"
#include "support/http_server.h"
#include "tools/publishing/tools.h"

namespace tavik::tools {
namespace {

using test::Reply;
using testing::HasSubstr;

// Lists versions newest first, each dated by its number, so 12 gives 0.12.0 on 2026-01-12 down to
// 0.1.0 on 2026-01-01. Counting down to 1 keeps the unsigned index from wrapping below zero. Only
// 0.2.0 is yanked, and a count above 31 would make dates that don't exist.
Json crate_reply(size_t version_count) {
    Json versions = Json::array();
    for (size_t i = version_count; i > 0; --i) {
        versions.push_back({{"num", fmt::format("0.{}.0", i)},
                            {"created_at", fmt::format("2026-01-{:02}T10:00:00.000Z", i)},
                            {"yanked", i == 2},
                            {"license", "MIT"},
                            {"rust_version", nullptr}});
    }
    return {{"crate",
             {{"name", "quorvel"},
              {"max_version", fmt::format("0.{}.0", version_count)},
              {"max_stable_version", fmt::format("0.{}.0", version_count)},
              {"downloads", 1234},
              {"description", "A crate"},
              {"repository", ""}}},
            {"versions", versions}};
}

class CratesInfo : public testing::Test, public test::TestGate {
protected:
    CratesInfo() {
        services.crates_io = server.url();
        // The prefix keeps documentation requests apart from registry ones, as one server answers
        // both.
        services.docs_rs = server.url("/docs");
        add_credential("crates", test::CredentialKind::CargoRegistry, R"({"token": "cio-token-0123456789"})");
        install(crate_tools(crates));
    }

    std::string info(Json args) { return answer("crates_info", std::move(args)); }

    test::HttpServer server;
    net::ServiceAddresses services;
    CrateTools crates{vault->access, http, proxy, services, home.path(), ""};
};

TEST_F(CratesInfo, ReportsTheCrateItsRecentVersionsOwnersAndDocumentation) {
    server.on("GET", "/api/v1/crates/quorvel", Reply::json(crate_reply(12)));
    server.on("GET", "/api/v1/crates/quorvel/owners",
              Reply::json({{"users", Json::array({{{"login", "ada"}, {"kind", "user"}}})}}));
    server.on("GET", "/docs/crate/quorvel/0.2.0/status.json", Reply::json({{"doc_status", false}}));

    // The spaces around the name must be trimmed for the request to reach the registered path. The
    // version asked for is not the newest, so the documentation status has to be requested for
    // 0.2.0 and not for 0.12.0.
    const auto text = info({{"name", " quorvel "}, {"version", "0.2.0"}});
    EXPECT_THAT(text, HasSubstr("quorvel · 最新 0.12.0（最新稳定 0.12.0）· 总下载 1234\n描述：A crate\n"
                                "最新版本元数据：license MIT · rust_version （未声明）\n版本（共 12，最近 10 个）：\n"
                                "  0.12.0 · 2026-01-12\n"));
    // The ten newest of 12 versions run from 0.12.0 to 0.3.0. 0.2.0 falls outside that list and
    // must still be found, with its full timestamp and its yank.
    EXPECT_THAT(text, HasSubstr("  0.3.0 · 2026-01-03\nowners：ada（user）\n\n"
                                "版本 0.2.0：已发布于 2026-01-02T10:00:00.000Z，已 yank\n"
                                "docs.rs（0.2.0）：✗ 构建失败（去 docs.rs 看构建日志）\n"));
    EXPECT_EQ(server.last_request().header("user-agent"),
              fmt::format("tavik-mcp/{} (Tavik credential vault)", product_version()));
    EXPECT_EQ(server.last_request().header("accept"), "application/json");
}

TEST_F(CratesInfo, DocumentationAndOwnersThatCannotBeReadOnlyShowInTheReport) {
    server.on("GET", "/api/v1/crates/quorvel", Reply::json(crate_reply(1)));
    server.on("GET", "/api/v1/crates/quorvel/owners", Reply{.status = 500});
    const struct {
        Reply docs;
        std::string expected;
    } cases[] = {
        {Reply::json({{"doc_status", true}}), "docs.rs（0.1.0）：✓ 已构建"},
        {Reply{.status = 404}, "docs.rs（0.1.0）：尚无记录"},
        {Reply::json(Json::object()), "docs.rs（0.1.0）：查询失败（HTTP 200）"},
        {Reply{.status = 503}, "docs.rs（0.1.0）：查询失败（HTTP 503）"},
    };
    for (const auto& [docs, expected] : cases) {
        server.on("GET", "/docs/crate/quorvel/0.1.0/status.json", docs);
        // A blank version counts as none given, so the documentation of the newest, 0.1.0, is
        // looked up.
        const auto text = info({{"name", "quorvel"}, {"version", " "}});
        EXPECT_THAT(text, HasSubstr(expected));
        EXPECT_THAT(text, HasSubstr("owners：（查询失败或为空）"));
    }
    EXPECT_THAT(info({{"name", "quorvel"}, {"version", "9.9.9"}}), HasSubstr("版本 9.9.9：crates.io 上不存在"));
}

TEST_F(CratesInfo, RefusesWhatTheRegistryCannotHaveAndSaysWhatItAnswered) {
    server.on("GET", "/api/v1/crates/quorvel", Reply{.status = 502, .body = "<html>bad gateway</html>"});
    const struct {
        Json args;
        std::string expected;
    } cases[] = {
        {{{"name", "1abc"}}, "非法 crate 名: 1abc"},
        {{{"name", std::string(65, 'a')}}, "非法 crate 名"},
        {{{"name", "quorvel"}, {"versoin", "1.0.0"}}, "unknown field `versoin`, expected one of `name`, `version`"},
        {{{"name", "nothere"}}, "crates.io 上没有 crate nothere"},
        {{{"name", "quorvel"}}, "返回 HTTP 502：null"},
    };
    // The 502 case ends in null because its HTML body is not JSON. The misspelt argument is
    // refused by name instead of being ignored.
    for (const auto& [args, expected] : cases) EXPECT_THAT(info(args), HasSubstr(expected));
    // In order: a leading zero, two parts, four parts, an empty pre-release, and an underscore,
    // which semver allows in no identifier.
    for (const auto* version : {"01.2.3", "1.2", "1.2.3.4", "1.2.3-", "1.2.3-rc_1"}) {
        EXPECT_THAT(info({{"name", "quorvel"}, {"version", version}}), HasSubstr("version 不是合法的 semver"))
            << version;
    }
    server.on("GET", "/api/v1/crates/x", Reply::hang_up());
    EXPECT_THAT(info({{"name", "x"}}), HasSubstr("HTTP 请求失败"));
    // A status of 200 is not enough: a page that is not JSON and JSON cut after 20 bytes get the
    // same message.
    server.on("GET", "/api/v1/crates/y", Reply{.body = "<html>proxy login</html>"});
    EXPECT_THAT(info({{"name", "y"}}), HasSubstr("返回 HTTP 200，但回复不是 JSON 或没有读完"));
    server.on("GET", "/api/v1/crates/z", Reply::json(crate_reply(3)).cut_after(20));
    EXPECT_THAT(info({{"name", "z"}}), HasSubstr("返回 HTTP 200，但回复不是 JSON 或没有读完"));
}

}  // namespace
}  // namespace tavik::tools
