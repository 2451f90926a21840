#include "base/encoding.h"
#include "base/text.h"
#include "proof/swept_program.h"

namespace tavik::test {
namespace {

/// How far into the mark the cut falls: a tool that cut before it masked would show this much of it.
constexpr size_t mark_before_cut = 11;
/// The shortest piece of the mark that counts as shown.
constexpr size_t shown_piece = 6;

/// A tool that quotes what its service said, and how much of that it keeps: characters, or bytes where it pages.
struct Quotation {
    std::string tool;
    /// The stored credential, named after its kind.
    std::string credential;
    /// Besides the plausible ones.
    Json args;
    size_t kept;
    /// The service sends it as a file's base64 content, which the tool decodes, rather than as its refusal.
    bool as_file = false;
};

/// One of each family that quotes a service, at its own cut.
const std::vector<Quotation> quotations = {
    {"github_release_list", "github_token", Json::object(), 200},
    {"github_download_release_asset", "github_token", {{"asset_id", 7}}, 300},
    {"git_repo_get", "gitee_token", {{"platform", "gitee"}}, 300},
    {"gitlab_repo_get", "gitlab_token", Json::object(), 300},
    {"r2_object_list", "s3_compatible", Json::object(), 300},
    {"r2_object_download", "s3_compatible", Json::object(), 300},
    {"maven_deployment_status", "maven_central", Json::object(), 300},
    {"http_request", "http_api", {{"url", "http://93.184.216.34/probe"}, {"method", "GET"}}, 8192},
    {"git_file_get", "gitee_token", {{"platform", "gitee"}}, 65'536, true},
    {"gitlab_file_get", "gitlab_token", Json::object(), 4000, true},
};

/// The service's refusal, which holds the mark across the place where the tool cuts it.
std::string refusal_body(size_t kept) {
    return std::string(kept - mark_before_cut, 'x') + marked_secret + std::string(100, 'y');
}

/// What the quotation must show: all of the body up to the mark, and the mask in its place.
std::string masked_start(size_t kept) {
    return std::string(kept - mark_before_cut, 'x') + "●";
}

std::optional<std::string> shown_piece_of_mark(std::string_view text) {
    for (size_t at = 0; at + shown_piece <= marked_secret.size(); ++at) {
        const auto piece = std::string_view(marked_secret).substr(at, shown_piece);
        if (text.find(piece) != std::string_view::npos) return std::string(piece);
    }
    return std::nullopt;
}

/// Where the cut is; the padding before it says nothing.
std::string last_chars(std::string_view text) {
    const auto shown = std::min<size_t>(text.size(), 300);
    return std::string(text.substr(text.size() - shown));
}

const SweptTool& tool_named(const std::vector<SweptTool>& tools, std::string_view name) {
    const auto found = std::ranges::find(tools, name, &SweptTool::name);
    if (found == tools.end()) throw std::runtime_error(fmt::format("no tool {}", name));
    return *found;
}

struct Quoting : testing::Test {
    Quoting() {
        program.store_marked_credentials();
        program.approve_every_prompt();
        program.service.on("*", "*", [this](const ReceivedRequest&) {
            const auto body = refusal_body(kept);
            if (!as_file) return Reply{400, body};
            return Reply::json(
                {{"file_path", "docs/probe.txt"}, {"encoding", "base64"}, {"content", base64_encode(body)}});
        });
    }

    SweptProgram program;
    std::atomic<size_t> kept = 0;
    std::atomic<bool> as_file = false;
};

TEST_F(Quoting, NoToolShowsAPieceOfASecretThatItsServiceQuotedAcrossTheCut) {
    const auto tools = program.tools();
    for (const auto& quotation : quotations) {
        SCOPED_TRACE(quotation.tool);
        kept = quotation.kept;
        as_file = quotation.as_file;
        auto args = program.plausible_arguments(tool_named(tools, quotation.tool), quotation.credential);
        args.update(quotation.args);
        const auto text = program.client->call_tool(quotation.tool, args).text;
        EXPECT_TRUE(contains(text, masked_start(quotation.kept))) << last_chars(text);
        EXPECT_EQ(shown_piece_of_mark(text), std::nullopt) << last_chars(text);
    }
}

TEST_F(Quoting, ALiveTestShowsNoPieceOfTheSecretThatTheRegistryQuotedAcrossTheCut) {
    kept = 200;
    const auto outcome =
        program.driver->call("vault_test_credential_draft",
                             {{"kind", "cargo_registry"}, {"value", program.credential_value("cargo_registry")}});
    const auto summary = string_at(outcome, "summary").value_or("");
    EXPECT_TRUE(contains(summary, masked_start(kept))) << last_chars(summary);
    EXPECT_EQ(shown_piece_of_mark(summary), std::nullopt) << last_chars(summary);
}

}  // namespace
}  // namespace tavik::test
