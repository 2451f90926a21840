#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/extensions/manifest.h"
#include "browser/extensions/scan.h"
#include "support/patience.h"
#include "support/places.h"
#include "support/results.h"
#include "support/thread_time.h"

namespace tavik::test {
namespace {

using namespace browser::extensions;

/// Each finding as "code severity detail files…".
std::vector<std::string> described(const SecurityReport& report) {
    std::vector<std::string> lines;
    for (const auto& finding : report.findings) {
        auto line = fmt::format("{} {}", finding.code, enum_name(finding.severity));
        if (finding.detail) line += " " + *finding.detail;
        for (const auto& file : finding.files) line += " " + file;
        lines.push_back(line);
    }
    return lines;
}

class Scan : public testing::Test {
protected:
    bool old_manifest = false;
    SecurityReport assess(ManifestInfo manifest, ExtSignature signature = ExtSignature::None,
                          ExtSource source = ExtSource::ZipFile) {
        // Version 3 unless a case asks for an older one.
        if (!old_manifest) manifest.manifest_version = 3;
        return assess_extension_risk(signature, source, manifest, home / "root");
    }
    TempHome home;
};

TEST_F(Scan, GradesPermissionsHostsAndSignature) {
    struct Case {
        std::string name;
        ManifestInfo manifest;
        ExtSignature signature = ExtSignature::None;
        ExtSource source = ExtSource::ZipFile;
        RiskLevel level;
        std::vector<std::string> findings;
        bool old = false;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, ExtSignature::None, ExtSource::ZipFile, RiskLevel::Low, {"sig.none low"}},
        {"a store package that reads every tab",
         {.permissions = {"tabs"}, .host_patterns = {"<all_urls>"}},
         ExtSignature::Verified,
         ExtSource::ChromeStore,
         RiskLevel::High,
         {"host.all high", "perm.medium medium tabs", "sig.store info"}},
        {"a debugger, twice",
         {.permissions = {"debugger", "debugger"}},
         ExtSignature::Unverified,
         ExtSource::CrxFile,
         RiskLevel::Blocked,
         {"perm.blocked critical debugger", "sig.unverified low"}},
        {"cookies of one site",
         {.permissions = {"cookies"}, .host_patterns = {"https://Mail.Example.com/*"}},
         ExtSignature::None,
         ExtSource::ZipFile,
         RiskLevel::Medium,
         {"perm.medium medium cookies", "host.some low 1", "sig.none low"}},
        {"cookies everywhere, optional extras, files and an old manifest",
         {.permissions = {"cookies", "bookmarks"},
          .optional_permissions = {"management", "history", "idle"},
          .host_patterns = {"*://*:8080/*", "file:///*"},
          .optional_host_patterns = {"https://*/*"},
          .connect_patterns = {"<all_urls>"},
          .update_url = "https://updates.example.net/x.xml",
          .manifest_version = 2},
         ExtSignature::Verified,
         ExtSource::CrxFile,
         RiskLevel::High,
         {"cookies.all high", "host.all high", "connect.all medium", "host.file medium", "mv2 medium",
          "host.optional_all low", "perm.low low bookmarks", "perm.optional low management, history",
          "update.custom low updates.example.net", "sig.verified info"},
         true},
        {"policies",
         {.policies = {"script-src 'self' 'UNSAFE-EVAL'", "default-src https:", "img-src *"}},
         ExtSignature::None,
         ExtSource::ZipFile,
         RiskLevel::High,
         {"csp.eval high", "csp.remote high", "sig.none low"}},
        {"a store's own update host and subdomain patterns",
         {.host_patterns = {"https://*.example.com/*", "https://a.test/x"},
          .update_url = "https://clients2.google.com/service/update2/crx"},
         ExtSignature::None,
         ExtSource::ZipFile,
         RiskLevel::Low,
         {"host.some low 2", "sig.none low"}},
    };
    for (const auto& c : cases) {
        old_manifest = c.old;
        const auto report = assess(c.manifest, c.signature, c.source);
        EXPECT_EQ(report.level, c.level) << c.name;
        EXPECT_EQ(described(report), c.findings) << c.name;
    }
}

TEST_F(Scan, ListsTheSitesOfTheHostPatterns) {
    ManifestInfo manifest{.host_patterns = {"https://b.test/*", "http://B.TEST/x", "no-scheme", "https://a.test/"}};
    for (int i = 0; i < 50; ++i) manifest.host_patterns.push_back(fmt::format("https://s{}.test/*", i));
    const auto report = assess(manifest);
    EXPECT_EQ(report.sites.size(), 40U);
    EXPECT_EQ(report.sites[0], "b.test");
    EXPECT_EQ(report.sites[1], "a.test");
    EXPECT_THAT(described(report), ::testing::Contains("host.some low 40"));
    EXPECT_FALSE(is_all_sites_pattern("ftp://*/*"));
    EXPECT_TRUE(is_all_sites_pattern(" wss://*/socket "));
}

TEST_F(Scan, ReadsScriptsForHostileCodeWithinItsBudget) {
    std::string obfuscated;
    for (int i = 0; i < 100; ++i) obfuscated += fmt::format("var _0x{:04x} = 1;\n", i);
    home.write("root/miner.js", "new CoinHive.Anonymous('k');");
    home.write("root/remote.html", R"(<script src="https://cdn.evil.test/x.js"></script>)");
    home.write("root/packed.js", "eval(function(p,a,c,k,e,d){}) " + obfuscated);
    home.write("root/obf.mjs", obfuscated);
    home.write("root/login.js",
               R"(if (input.type === "password") navigator.clipboard.readText(); document.cookie; eval (x);)");
    home.write("root/keys.cjs", "addEventListener('keydown', f); fetch('https://api.tracker.test/v1');");
    home.write("root/ns.js", "'http://www.w3.org/2000/svg' 'https://example.com/'");
    home.write("root/bin/helper.sh", "rm -rf /");
    home.write("root/readme.txt", "eval(x) https://text.test/");
    const auto report = assess({});
    EXPECT_EQ(report.level, RiskLevel::Blocked);
    EXPECT_EQ(described(report),
              (std::vector<std::string>{
                  "code.miner critical miner.js", "code.packed high packed.js", "code.remote high remote.html",
                  "file.binary high bin/helper.sh", "code.clipboard medium login.js", "code.obfuscated medium obf.mjs",
                  "code.password medium login.js", "code.cookie low login.js", "code.eval low login.js packed.js",
                  "sig.none low", "code.keys info keys.cjs"}));
    EXPECT_EQ(report.domains, (std::vector<std::string>{"api.tracker.test", "cdn.evil.test"}));
    EXPECT_EQ(report.files_scanned, 7U);
    EXPECT_FALSE(report.truncated);
}

TEST_F(Scan, ListsFiveFilesAtMostAndMarksWhatItCouldNotRead) {
    for (int i = 0; i < 7; ++i) home.write(fmt::format("root/e{}.js", i), "eval(1)");
    auto report = assess({});
    ASSERT_EQ(report.findings.front().code, "code.eval");
    EXPECT_EQ(report.findings.front().files.size(), 5U);

    // A 9 MiB script is read for its first 8 MiB; the mark of its end is not seen.
    home.write("root/big.js", std::string(9 << 20, ' ') + "document.cookie");
    report = assess({});
    EXPECT_TRUE(report.truncated);
    EXPECT_THAT(described(report), ::testing::Not(::testing::Contains(::testing::StartsWith("code.cookie"))));
}

TEST_F(Scan, StopsWhenTheBudgetIsSpent) {
    for (int i = 0; i < 6; ++i) home.write(fmt::format("root/s{}/big.js", i), std::string(8 << 20, ' '));
    const auto report = assess({});
    EXPECT_TRUE(report.truncated);
    EXPECT_EQ(report.files_scanned, 5U);
}

TEST_F(Scan, ReportsRoundTripThroughTheirStoredForm) {
    home.write("root/a.js", "eval(1)");
    const auto report = assess({.permissions = {"tabs"}});
    EXPECT_EQ(must(from_json<SecurityReport>(to_json(report))), report);
    EXPECT_EQ(dump_record(report).substr(0, 21), R"({"level":"medium","fi)");
    // An older form that lacks a key does not read.
    auto older = to_json(report);
    older.erase("truncated");
    EXPECT_FALSE(from_json<SecurityReport>(older));
}

class Manifest : public testing::Test {
protected:
    Result<ManifestInfo> read(const Json& manifest, std::string_view language = "zh-CN") {
        home.write("root/manifest.json", "\xEF\xBB\xBF" + dump_json(manifest));
        return read_manifest(home / "root", language);
    }
    TempHome home;
};

TEST_F(Manifest, ResolvesMessagesThroughTheCandidateLocales) {
    home.write("root/_locales/zh/messages.json", R"({"APPNAME": {"message": "中文名"}})");
    home.write("root/_locales/en/messages.json", R"({"appDesc": {"message": "English description"}})");
    const Json manifest = {{"name", "__MSG_appName__"},
                           {"description", "__MSG_appDesc__"},
                           {"version", " 1.2 "},
                           {"default_locale", "en"}};
    const auto info = must(read(manifest));
    EXPECT_EQ(info.name, "中文名");
    EXPECT_EQ(info.description, "English description");
    EXPECT_EQ(info.version, "1.2");
    EXPECT_EQ(must(read(manifest, "fr")).name, "__MSG_appName__");
    EXPECT_THAT(candidate_locales(manifest, "zh-CN"), ::testing::ElementsAre("zh_CN", "zh", "en"));

    home.write("root/_locales/fr/messages.json", R"({"appName": {"message": ")" + std::string(2 << 20, 'x') + R"("}})");
    EXPECT_EQ(must(read(manifest, "fr")).name, "__MSG_appName__");
}

TEST_F(Manifest, ReadsPermissionsPagesAndIcons) {
    const auto info = must(read(
        {{"name", "N"},
         {"version", "1"},
         {"manifest_version", 4},
         {"permissions", {"cookies", "<all_urls>", "https://a.test/*", 7}},
         {"host_permissions", {"https://a.test/*", "https://b.test/*"}},
         {"content_scripts", {{{"matches", {"https://c.test/*"}}}}},
         {"optional_permissions", {"tabs", "*://*/*"}},
         {"content_security_policy", {{"extension_pages", "script-src 'self'"}, {"x", 1}}},
         {"action", {{"default_popup", "/popup.html?x"}}},
         {"options_ui", {{"page", "..\\options.html"}}},
         {"icons", {{"16", "i16.png"}, {"128", "i128.png"}, {"48", "i48.png"}, {"x", "x.png"}, {"256 ", "blank.png"}}},
         {"key", "abc"}}));
    EXPECT_EQ(info.manifest_version, 3);
    EXPECT_EQ(info.permissions, std::vector<std::string>{"cookies"});
    EXPECT_EQ(info.host_patterns,
              (std::vector<std::string>{"<all_urls>", "https://a.test/*", "https://b.test/*", "https://c.test/*"}));
    EXPECT_EQ(info.optional_permissions, std::vector<std::string>{"tabs"});
    EXPECT_EQ(info.optional_host_patterns, std::vector<std::string>{"*://*/*"});
    EXPECT_EQ(info.policies, std::vector<std::string>{"script-src 'self'"});
    EXPECT_EQ(info.popup_page, "popup.html");
    EXPECT_EQ(info.options_page, std::nullopt);
    EXPECT_EQ(info.icon, "i128.png");
    EXPECT_TRUE(info.has_key);

    const std::vector<std::pair<Json, uint8_t>> versions = {{3, 3}, {"3", 2}, {nullptr, 2}, {1, 1}};
    for (const auto& [value, expected] : versions)
        EXPECT_EQ(must(read({{"name", "N"}, {"version", "1"}, {"manifest_version", value}})).manifest_version,
                  expected);
}

TEST_F(Manifest, RefusesWhatIsNoManifest) {
    home.write("root/manifest.json", "[1]");
    EXPECT_EQ(read_manifest(home / "root", "en").error().text, "manifest.json 格式不对");
    EXPECT_EQ(read({{"name", " "}, {"version", "1"}}).error().text,
              "manifest.json 缺少名称或版本，这不是有效的浏览器扩展");
    home.write("root/manifest.json", "{");
    EXPECT_THAT(read_manifest(home / "root", "en").error().text, ::testing::StartsWith("manifest.json 格式不对："));
    EXPECT_THAT(read_manifest(home / "nowhere", "en").error().text, ::testing::StartsWith("读不了 manifest.json："));
}

TEST_F(Manifest, CountsItsValuesButNotTheBracketsAndCommasInItsTexts) {
    // Texts full of what would count outside them, an escaped quote among them.
    const std::string punctuation = "\\\"" + std::string(100'000, '[') + std::string(100'000, ',') + "{";
    EXPECT_EQ(must(read({{"name", "N"}, {"version", "1"}, {"description", punctuation + punctuation}})).description,
              punctuation + punctuation);

    Json permissions = Json::array();
    for (int i = 0; i < 200'000; ++i) permissions.push_back(fmt::format("p{}", i));
    const auto refused = read({{"name", "N"}, {"version", "1"}, {"permissions", permissions}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "manifest.json 格式不对：more than 200000 values");
}

TEST_F(Manifest, KeepsTheFirstOfEqualHostPatternsAmongMany) {
    // Each pattern looked up once, not against every earlier one: this list took half a minute that way.
    Json hosts = Json::array();
    for (int i = 0; i < 150'000; ++i) hosts.push_back(fmt::format("https://h{}.test/*", i % 100'000));
    // In this thread's processor time, where the read runs: on a busy machine the time from start to end also holds
    // other programs' turns.
    const auto started = thread_milliseconds();
    const auto info = must(read({{"name", "N"}, {"version", "1"}, {"host_permissions", hosts}}));
    const std::chrono::duration<double, std::milli> took(thread_milliseconds() - started);
    ASSERT_EQ(info.host_patterns.size(), 100'000U);
    EXPECT_EQ(info.host_patterns.front(), "https://h0.test/*");
    EXPECT_EQ(info.host_patterns.back(), "https://h99999.test/*");
    std::cout << fmt::format("150,000 host patterns read in {:.0f} ms of processor time\n", took.count());
    EXPECT_LT(took, patient(10s));
}

}  // namespace
}  // namespace tavik::test
