/*
 * Checks how a template is filled from a call's arguments, a credential and the environment, for a
 * body, a URL and a header value. The helpers body and url return the rendered text or else the
 * error's text, so results and refusals are compared alike. An argument may fill a piece of a URL,
 * but must not change its host or form a dot segment in its path.
 */
#include "gate/http_template/placeholders.h"

#include "support/results.h"

namespace tavik::test {
namespace {

using namespace gate;

TemplateValues values_with(Json args) {
    return {.secret = Secret("s3"), .args = std::move(args), .allowed_env = {"TAVIK_TEST_TENANT", "TAVIK_TEST_UNSET"}};
}

std::string body(std::string_view text, const TemplateValues& values) {
    const auto rendered = render_body(text, values);
    return rendered ? rendered->expose() : rendered.error().text;
}

std::string url(std::string_view text, std::string_view argument) {
    const auto rendered = render_url(text, values_with({{"x", argument}}));
    return rendered ? rendered->url.expose() : rendered.error().text;
}

TEST(Placeholders, ReadArgumentsOnceAndLeaveSingleBraces) {
    // items.1 is the second element, counted from 0. Its id is itself the text {{secret}}, which
    // has to come out unreplaced: values put in are not read as templates again. Paths that lead
    // nowhere give nothing.
    const auto values = values_with(json(R"({"items":[1,{"id":"{{secret}}"}],"on":true})"));
    EXPECT_EQ(body("{ {{ params.items.1.id }} }} {{params.on}}|{{params.items.x}}|{{params.no.no}}|{{secret}}", values),
              "{ {{secret}} }} true|||s3");
    EXPECT_EQ(body("{{params}}{{env.TAVIK_TEST_UNSET}}", values), dump_json(values.args));
}

TEST(Placeholders, ExplainWhatTheyCannotResolve) {
    auto values = values_with({});
    EXPECT_EQ(body("a{{secret}", values), "模板中存在未闭合的占位符: {{secret}");
    EXPECT_EQ(body("{{other}}", values), "未知模板占位符: {{other}}");
    EXPECT_EQ(body("{{env.HOME}}", values), "模板占位符 {{env.HOME}} 未在 allowed_env 白名单中，拒绝读取");
    EXPECT_EQ(body("{{secret.a}}", values),
              "{{secret.a}} 只能用于多字段认证凭据（http_auth）；单串凭据请写 {{secret}}");

    // With fields set, the plain {{secret}} is refused although a single value is still there.
    // Names are case-sensitive, and the messages list them as token, user whatever order they were
    // given in.
    values.fields = {{"user", Secret("u")}, {"token", Secret("t")}};
    EXPECT_EQ(body("{{secret.user}}:{{secret.token}}", values), "u:t");
    EXPECT_EQ(body("{{secret}}", values), "该凭据是多字段认证，请用 {{secret.字段名}} 指定字段（可用：token、user）");
    EXPECT_EQ(body("{{secret.Token}}", values), "凭据里没有字段 Token（可用：token、user）");
}

TEST(Placeholders, KeepAnArgumentInItsPlaceInTheUrl) {
    EXPECT_EQ(url("https://h.example/{{params.x}}?q={{params.x}}", "a/?@"),
              "https://h.example/a%2F%3F%40?q=a%2F%3F%40");
    EXPECT_EQ(url("https://api-{{params.x}}.h.example/", "eu"), "https://api-eu.h.example/");
    EXPECT_EQ(url("https://{{params.x}}:pw@h.example/", "me"), "https://me:pw@h.example/");
    // Dots are fine where they form no segment of their own: "a.." is an ordinary name, and the
    // query has no segments.
    EXPECT_EQ(url("https://h.example/a{{params.x}}?up={{params.x}}", ".."), "https://h.example/a..?up=..");

    // In the first of these the argument would turn h.example into h.example.evil.example.
    for (const auto* text : {"https://h.example{{params.x}}/", "https://{{params.x}}.com./", "{{params.x}}://h.example",
                             "https://{{params.none}}/{{params.x}}", "https://u@{{params.x}}"}) {
        EXPECT_EQ(url(text, ".evil.example"), "参数不能改变请求的目标主机") << text;
    }
    // Judged on the finished segment: "." twice makes "..", and ".%" with "2e" makes ".%2e", which
    // URL parsers read as "..".
    for (const auto& [text, argument] : {std::pair{"https://h/a/{{params.x}}/b", ".."},
                                         {"https://h/a/{{params.x}}?b", "."},
                                         {"https://h/a/{{params.x}}{{params.x}}", "."},
                                         {"https://h/a/.%{{params.x}}", "2e"}}) {
        EXPECT_EQ(url(text, argument), "参数不能在 URL 路径中构成 . 或 .. 段") << text;
    }
}

TEST(Placeholders, KeepAnArgumentInItsHeader) {
    // A header value is not percent-encoded, unlike a URL; a line break is refused because it
    // would begin another header.
    EXPECT_EQ(must(render_header_value("{{params}}", values_with("a/?@"))).expose(), "a/?@");
    EXPECT_EQ(failure_of(render_header_value("{{params}}", values_with("a\nHost: evil"))),
              "参数无效: 放入请求头的参数不能包含换行");
}

TEST(Placeholders, ShowAUrlWithoutSecretsHoweverShort) {
    setenv("TAVIK_TEST_TENANT", "acme", 1);
    const auto rendered =
        must(render_url("https://h/{{env.TAVIK_TEST_TENANT}}/{{params}}?key={{secret}}", values_with("a b")));
    EXPECT_EQ(rendered.url.expose(), "https://h/acme/a%20b?key=s3");
    // Both masks are equally long, for the four letters of the environment value as for the two of
    // the secret; the argument stays readable.
    EXPECT_EQ(rendered.shown, "https://h/●●●●●●●●/a%20b?key=●●●●●●●●");
}

}  // namespace
}  // namespace tavik::test
