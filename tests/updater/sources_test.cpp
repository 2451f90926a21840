/*
 * Checks the parts of the updater that need neither a server nor a clock: listing and ordering
 * download sources, naming the package file, reading a manifest, and wording the state, the tray
 * label and HTTP errors. The tests build a small value by hand, pass it to a function and compare
 * the result, often as one string, so a changed order or wording shows at once. The tests of
 * download sources share one endpoint list, and some flatten each source into ordinal, label and
 * URL.
 */
#include <gmock/gmock.h>

#include "base/record.h"
#include "support/results.h"
#include "updater/download_task.h"
#include "updater/sources.h"

namespace tavik::updater {
using test::must;
namespace {

using testing::ElementsAre;

// One base ends in a slash and the other does not; the expected URLs have exactly one slash before
// the version either way.
const std::vector<ReleaseEndpoint> endpoints = {{"R2", "https://pub-1.r2.dev/tavik/releases/"},
                                                {"Gitee", "https://gitee.com/brontex/tavik/raw/master/releases"}};

std::vector<std::string> urls(const std::vector<DownloadSource>& sources) {
    std::vector<std::string> found;
    for (const auto& source : sources)
        found.push_back(fmt::format("{} {} {}", source.ordinal, source.label, source.url));
    return found;
}

TEST(Sources, FollowTheReleaseWithItsMirrorsAndACopyUnderEachEndpoint) {
    // The first mirror repeats the download URL and the 7 is not text, so neither becomes a
    // source, and the ordinals run on without a gap. An entry without a scheme serves as both
    // label and URL. The query stays on the release's own URL but is dropped from the copies under
    // the endpoints.
    const Release release{
        .version = "v1.2.0",
        .download_url = "https://github.com/b/t/releases/download/v1.2.0/app_x64.tar?x=1",
        .raw = {{"platforms",
                 {{"linux-x86_64", {{"url", "https://github.com/b/t/releases/download/v1.2.0/app_x64.tar?x=1"}}}}},
                {"mirrors",
                 {{"linux-x86_64",
                   {"https://github.com/b/t/releases/download/v1.2.0/app_x64.tar?x=1", 7,
                    "https://gitcode.com/b/app.tar", "mirror.example"}}}}}};
    EXPECT_THAT(urls(download_sources(release, endpoints)),
                ElementsAre("0 GitHub https://github.com/b/t/releases/download/v1.2.0/app_x64.tar?x=1",
                            "1 GitCode https://gitcode.com/b/app.tar", "2 mirror.example mirror.example",
                            "3 R2 https://pub-1.r2.dev/tavik/releases/v1.2.0/app_x64.tar",
                            "4 Gitee https://gitee.com/brontex/tavik/raw/master/releases/v1.2.0/app_x64.tar"));
}

TEST(Sources, AddNoEndpointCopyWhenTheFolderIsNotTheVersionAndNoneTwice) {
    // The folder has to carry the leading v even when the version is written without it: /1.2.0/
    // gets no endpoint copies, while /v1.2.0/ below does.
    const Release elsewhere{.version = "1.2.0", .download_url = "https://x.example/1.2.0/app.tar"};
    EXPECT_THAT(urls(download_sources(elsewhere, endpoints)),
                ElementsAre("0 x.example https://x.example/1.2.0/app.tar"));
    const Release on_r2{.version = "1.2.0", .download_url = "https://pub-1.r2.dev/tavik/releases/v1.2.0/app.tar"};
    // The copy under R2 would equal the download URL and is left out, which leaves the release
    // itself and the Gitee copy.
    EXPECT_EQ(download_sources(on_r2, endpoints).size(), 2u);
}

TEST(Sources, StartWithTheRememberedOrdinal) {
    std::vector<DownloadSource> four;
    // Each URL is its own ordinal, so the joined URLs spell the order of attempts.
    for (uint64_t i = 0; i < 4; ++i) four.push_back({"s", std::to_string(i), i});
    const auto order = [&](std::optional<uint64_t> start) {
        std::string found;
        for (const auto& source : attempt_order(four, start)) found += source.url;
        return found;
    };
    // The remembered source moves to the front and the others keep their order; a rotation would
    // give 2301. An ordinal beyond the list, such as 4, changes nothing.
    EXPECT_EQ(order(2), "2013");
    EXPECT_EQ(order(4), "0123");
    EXPECT_EQ(order(std::nullopt), "0123");
}

TEST(Sources, NamePackagesWithSafeCharactersOnly) {
    // Query and fragment are cut first, then leading dots go, and a space or parenthesis becomes
    // an underscore. A last segment that is empty or only dots leaves no name, so update.bin takes
    // its place.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://h/a/download?x=1", "download"}, {"https://h/a/", "update.bin"},
        {"https://h/a/...", "update.bin"},        {"https://h/a/my setup (1).exe", "my_setup__1_.exe"},
        {"https://h/a/../x/..b.tar#f", "b.tar"},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(package_file_name(url), name) << url;
}

TEST(Manifest, OffersOnlyANewerVersionForThisPlatform) {
    const Json manifest = {
        {"version", "1.2.0"},
        {"platforms", {{"linux-x86_64", {{"url", "https://h/v1.2.0/t.tar"}, {"signature", "c2ln"}}}}}};
    EXPECT_EQ(must(read_manifest(manifest, "1.1.9", "linux-x86_64"))->download_url, "https://h/v1.2.0/t.tar");
    // An equal or newer running version is a success without a release, hence the must around the
    // call; a platform absent from the manifest is a failure of the call itself.
    EXPECT_FALSE(must(read_manifest(manifest, "1.2.0", "linux-x86_64")));
    // Parts compare as numbers: 10 is above 2, although as text "1.10.0" would sort before
    // "1.2.0".
    EXPECT_FALSE(must(read_manifest(manifest, "v1.10.0", "linux-x86_64")));
    EXPECT_FALSE(read_manifest(manifest, "1.0.0", "linux-aarch64"));
    EXPECT_LT(compare_versions("1.2.0-rc.1", "1.2.0"), 0);
}

TEST(Snapshot, IsWrittenWholeAndReadBackWithDefaults) {
    EXPECT_EQ(dump_record(Snapshot()),
              R"({"phase":"idle","version":null,"body":null,"downloaded":0,"total":0,"speed":0,"source":null,)"
              R"("sourceIndex":null,"notice":null,"error":null,"failures":[],"restored":false,)"
              R"("checkedAt":null,"checkError":null})");
    EXPECT_EQ(must(parse_record<Snapshot>("{}")), Snapshot());
    // Members of the snapshot may be absent and take their defaults, but an entry in failures with
    // nothing except its source is refused.
    EXPECT_FALSE(parse_record<Snapshot>(R"({"failures":[{"source":"R2"}]})"));
}

TEST(Snapshot, GivesTheTrayItsLabel) {
    const auto label = [](UpdatePhase phase, uint64_t downloaded, uint64_t total) {
        return tray_update_label({.phase = phase, .version = "1.2.0", .downloaded = downloaded, .total = total});
    };
    EXPECT_EQ(label(UpdatePhase::Downloading, 50, 200), (desktop::UpdateItem{"正在下载更新 25%", false}));
    // With an unknown total of 0 there is no percentage to compute, so the label goes without one;
    // 300 of 200 is capped at 100%.
    EXPECT_EQ(label(UpdatePhase::Downloading, 50, 0), (desktop::UpdateItem{"正在下载更新", false}));
    EXPECT_EQ(label(UpdatePhase::Paused, 300, 200), (desktop::UpdateItem{"更新下载已暂停 100%，继续…", true}));
    EXPECT_EQ(label(UpdatePhase::Ready, 0, 0), (desktop::UpdateItem{"重启更新到 1.2.0", true}));
    EXPECT_EQ(label(UpdatePhase::Error, 0, 0), (desktop::UpdateItem{"更新下载失败，查看…", true}));
    EXPECT_FALSE(label(UpdatePhase::Installing, 0, 0));
}

TEST(HttpErrorText, QuotesTheFirstLineThatIsNotMarkupWithoutTheLinksSecrets) {
    const SecretsQuoter none;
    // Blank lines and the bracketed prefix are skipped, the text is trimmed, and later lines are
    // left out.
    EXPECT_EQ(http_error_text(404, "\n  [session-7] 对象不存在 \nmore", none), "HTTP 404 Not Found：对象不存在");
    EXPECT_EQ(http_error_text(500, "<html>oops</html>", none), "HTTP 500 Internal Server Error");
    // A signed link whose signature the mirror echoes just where the quote is cut.
    const SecretsQuoter link(
        link_secrets("https://mirror.test/v1.2.0/app.tar.gz?X-Signature=c2lnbmVkLWxpbmstdmFsdWU%3D"));
    // The link holds %3D where the reply has a plain =, so the decoded form must be masked too.
    // The dots and the space take 96 of the quote's 100 characters, leaving room for four bullets;
    // cutting before masking would let the first four characters of the signature through.
    EXPECT_EQ(http_error_text(403, std::string(95, '.') + " c2lnbmVkLWxpbmstdmFsdWU= denied", link),
              "HTTP 403 Forbidden：" + std::string(95, '.') + " ●●●●");
    // A megabyte here is 1024 × 1024 bytes: 13107200 / 1048576 = 12.5.
    EXPECT_EQ(size_text(13107200), "12.5 MB");
}

}  // namespace
}  // namespace tavik::updater
