/*
 * Builds the risk report of an unpacked extension from its signature, its manifest and the text of
 * its scripts and pages. assess_extension_risk drives it: the signature, permission, host, policy
 * and update checks come first, then a recursive walk of the folder hands each script it can read
 * to scan_text. They all add to one FindingMap, which merges repeats, while a ScanTally carries
 * the remaining byte budget and the hosts seen through the walk. At the end the findings are
 * sorted, and the most severe one alone sets the level. The compiled patterns are shared by all
 * scans; the rest of the state belongs to one report.
 */
#include <fcntl.h>

#include "browser/extensions/scan.h"

#include <re2/re2.h>
#include <re2/set.h>

#include "base/files.h"
#include "base/text.h"
#include "browser/extensions/package_paths.h"
#include "net/url.h"

namespace tavik::browser::extensions {
namespace {

// Bytes of script that one report may read over all files. At 8 MiB for a single file, five files
// at the cap use it up.
constexpr uint64_t content_budget = 40 * 1024 * 1024;
constexpr uint64_t per_file_cap = 8 * 1024 * 1024;
constexpr size_t max_sites = 40;
constexpr size_t max_files_per_finding = 5;
// Counting stops at this number too, so a script with thousands of such names costs no more than
// its first hundred.
constexpr int obfuscation_threshold = 100;

constexpr std::array<std::string_view, 4> blocked_permissions = {"proxy", "debugger", "nativeMessaging",
                                                                 "webAuthenticationProxy"};
constexpr std::array<std::string_view, 5> high_permissions = {"clipboardRead", "management", "userScripts",
                                                              "webRequestBlocking", "privacy"};
// "cookies" is in none of these lists: its weight depends on the hosts the extension reaches, so
// assess_extension_risk judges it apart.
constexpr std::array<std::string_view, 16> medium_permissions = {"history",
                                                                 "tabs",
                                                                 "downloads",
                                                                 "browsingData",
                                                                 "contentSettings",
                                                                 "webRequest",
                                                                 "scripting",
                                                                 "pageCapture",
                                                                 "tabCapture",
                                                                 "desktopCapture",
                                                                 "topSites",
                                                                 "sessions",
                                                                 "webNavigation",
                                                                 "declarativeNetRequest",
                                                                 "declarativeNetRequestWithHostAccess",
                                                                 "declarativeWebRequest"};
constexpr std::array<std::string_view, 7> low_permissions = {"bookmarks",   "geolocation", "identity", "notifications",
                                                             "readingList", "search",      "idle"};

/// The hosts from which the two stores serve updates.
constexpr std::array<std::string_view, 3> store_update_hosts = {"clients2.google.com", "update.googleapis.com",
                                                                "edge.microsoft.com"};

/// Hosts that scripts name without calling them: namespaces, examples, documentation and licences.
constexpr std::array<std::string_view, 18> ignored_hosts = {
    "www.w3.org",  "w3.org",      "schema.org",     "purl.org",       "ns.adobe.com",          "xmlns.com",
    "example.com", "example.org", "example.net",    "localhost",      "developer.mozilla.org", "reactjs.org",
    "react.dev",   "fb.me",       "opensource.org", "www.apache.org", "www.gnu.org",           "goo.gl"};

// Compared with what file_type returns: lower case, without the dot.
constexpr std::array<std::string_view, 12> binary_types = {"exe", "dll", "so",  "dylib", "bat", "cmd",
                                                           "ps1", "vbs", "msi", "scr",   "jar", "sh"};
constexpr std::array<std::string_view, 5> script_types = {"js", "mjs", "cjs", "html", "htm"};

/// The patterns whose findings need only a yes or no, in this order; one pass of a set answers all of them.
enum class Flag { Miner, Remote, Packed, Password, Clipboard, Eval, Cookie, Keys, Count };
// The position of a pattern is its Flag value, so the two lists must change together and keep the
// same order. RE2 syntax applies, which has no lookaround or backreferences. One text may raise
// several flags: a script that opens with the packer's eval(function(p,a,c,k,e,d) matches both
// Packed and Eval.
constexpr std::array<std::string_view, static_cast<size_t>(Flag::Count)> flag_patterns = {
    R"((?i)\b(coinhive|coin-hive|cryptonight|crypto-loot|cryptoloot|webminepool|coinimp|deepminer)\b)",
    R"re((?i)importScripts\(\s*['"`]https?://|<script[^>]+src\s*=\s*['"]?https?://|\.src\s*=\s*['"`]https?://[^'"`]*\.m?js\b|import\(\s*['"`]https?://)re",
    R"(eval\(function\(p,a,c,k,e,[dr]\))",
    R"re((?i)type\s*=\s*\\?['"]?password|\[type=\\?['"]?password|\.type\s*===?\s*['"]password['"])re",
    R"re(navigator\.clipboard\.read(Text)?\s*\(|execCommand\(\s*['"]paste['"])re",
    R"(\beval\s*\(|\bnew\s+Function\s*\()",
    R"(document\.cookie\b)",
    R"re(addEventListener\(\s*['"]key(down|press|up)['"])re",
};

RE2::Options pattern_options() {
    RE2::Options options;
    options.set_log_errors(false);
    // 64 MiB for each compiled object. RE2 bounds its automata by this figure, and the set, which
    // joins all the patterns, needs the most room.
    options.set_max_mem(64 << 20);
    return options;
}

/// Compiled once for the program's life and only read after, so scans on many threads share them.
struct Patterns {
    // Compiles each pattern twice: alone for the fallback and as a member of the set. The set
    // numbers its members in the order of Add, which is what makes a hit usable as a Flag. Compile
    // has to follow the last Add and precede the first Match; if it fails, set_ready stays false
    // and match tries the patterns one by one.
    Patterns() : set(pattern_options(), RE2::UNANCHORED) {
        for (const auto pattern : flag_patterns) {
            flags.push_back(std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), pattern_options()));
            set.Add(re2::StringPiece(pattern.data(), pattern.size()), nullptr);
        }
        set_ready = set.Compile();
    }
    /// Which flag patterns the text matches: one pass of the set, or each pattern alone should the set's automaton
    /// outgrow its memory.
    std::array<bool, flag_patterns.size()> match(std::string_view text) const {
        std::array<bool, flag_patterns.size()> matched{};
        const re2::StringPiece piece(text.data(), text.size());
        std::vector<int> hits;
        RE2::Set::ErrorInfo error{};
        // Match returns false both when nothing matched and when it gave up. The error kind tells
        // them apart: with kNoError the empty hit list is a true answer, with anything else the
        // single patterns must be asked.
        if (set_ready && (set.Match(piece, &hits, &error) || error.kind == RE2::Set::kNoError)) {
            for (const auto hit : hits) matched[static_cast<size_t>(hit)] = true;
            return matched;
        }
        for (size_t i = 0; i < flags.size(); ++i) matched[i] = RE2::PartialMatch(piece, *flags[i]);
        return matched;
    }

    std::vector<std::unique_ptr<RE2>> flags;
    RE2::Set set;
    bool set_ready = false;
    // An underscore, 0x and four to six lower-case hex digits as a whole word: _0x3fa2c1 counts,
    // while _0x12 and _0x1234567 do not.
    RE2 hex_identifier{R"(\b_0x[0-9a-f]{4,6}\b)", pattern_options()};
    /// A host after "http://" or "https://", matched where such a prefix was found.
    RE2 domain_host{R"((?i)([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+))",
                    pattern_options()};
};

// Compiled at the first call. The language makes the initialisation of a local static run once,
// with other threads waiting for it.
const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

// Each hit moves the start of the rest past itself, so matches do not overlap. The result never
// exceeds the limit and means "at least that many" when it equals it.
int count_matches(const RE2& pattern, std::string_view text, int limit) {
    re2::StringPiece rest(text.data(), text.size());
    int count = 0;
    while (count < limit && RE2::FindAndConsume(&rest, pattern)) ++count;
    return count;
}

/// Every match of "(?i)https?://(host)", left to right and without overlap, found by looking for "://" first: far
/// cheaper than an unanchored search for each address in a script full of them.
template <class Found>
void each_web_host(std::string_view text, const RE2& host, Found&& found) {
    for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at)) {
        // The length checks come first because at - 5 or at - 4 would wrap around near the start
        // of the text and make substr throw.
        const bool http = (at >= 5 && equals_ignoring_ascii_case(text.substr(at - 5, 5), "https")) ||
                          (at >= 4 && equals_ignoring_ascii_case(text.substr(at - 4, 4), "http"));
        at += 3;
        if (!http) continue;
        re2::StringPiece rest(text.data() + at, text.size() - at);
        re2::StringPiece name;
        if (!RE2::Consume(&rest, host, &name)) continue;
        // The view points into the text, so a callback that keeps the name must copy it.
        found(std::string_view(name.data(), name.size()));
        at = static_cast<size_t>(rest.data() - text.data());
    }
}

// "lib/app.min.JS" gives "js". A path without any dot comes back whole, so "LICENSE" gives
// "license", which is in neither type list.
std::string file_type(const std::string& package_path) {
    const auto lower = ascii_lower(package_path);
    const auto dot = lower.rfind('.');
    return dot == std::string::npos ? lower : lower.substr(dot + 1);
}

/// The host of a pattern's "scheme://host/…", trimmed and lower-cased; none without "://".
std::optional<std::string> pattern_host(std::string_view pattern) {
    const auto start = pattern.find("://");
    if (start == std::string_view::npos) return std::nullopt;
    auto host = pattern.substr(start + 3);
    host = host.substr(0, host.find('/'));
    return ascii_lower(trim(host));
}

// Also sets report.all_sites, which the cookie check in assess_extension_risk reads afterwards.
// With access to all sites no single hosts are listed, and report.sites stays empty.
void add_host_findings(const ManifestInfo& manifest, FindingMap& findings, SecurityReport& report) {
    report.all_sites = std::any_of(manifest.host_patterns.begin(), manifest.host_patterns.end(),
                                   [](const std::string& p) { return is_all_sites_pattern(p); });
    if (report.all_sites) {
        findings.add("host.all", Severity::High);
    } else {
        for (const auto& pattern : manifest.host_patterns) {
            auto host = pattern_host(pattern);
            // Once 40 distinct hosts are kept, further ones are skipped, so the count given with
            // "host.some" is that of the kept hosts and at most 40.
            if (!host || host->empty() || report.sites.size() >= max_sites) continue;
            if (std::find(report.sites.begin(), report.sites.end(), *host) == report.sites.end())
                report.sites.push_back(std::move(*host));
        }
        if (!report.sites.empty()) findings.add("host.some", Severity::Low, std::to_string(report.sites.size()));
    }
    // Looked at apart from the branches above, since is_all_sites_pattern does not accept the file
    // scheme.
    if (std::any_of(manifest.host_patterns.begin(), manifest.host_patterns.end(),
                    [](const std::string& p) { return p.starts_with("file://"); }))
        findings.add("host.file", Severity::Medium);
    if (std::any_of(manifest.optional_host_patterns.begin(), manifest.optional_host_patterns.end(),
                    [](const std::string& p) { return is_all_sites_pattern(p); }))
        findings.add("host.optional_all", Severity::Low);
}

// Returns views into the text, which must outlive them. Runs of white space yield no empty words.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    size_t begin = 0;
    // Runs one step past the end, so that a last word with no space after it is closed as well.
    for (size_t i = 0; i <= text.size(); ++i) {
        // isspace is undefined for negative values, which a plain char may hold for bytes above
        // 127; hence the cast.
        if (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) continue;
        if (i > begin) words.push_back(text.substr(begin, i - begin));
        begin = i + 1;
    }
    return words;
}

void add_policy_findings(const ManifestInfo& manifest, FindingMap& findings) {
    for (const auto& policy : manifest.policies) {
        bool decided = false;
        for (const auto directive : split(policy, ";")) {
            const auto words = words_of(directive);
            if (words.empty()) continue;
            if (!equals_ignoring_ascii_case(words[0], "script-src") &&
                !equals_ignoring_ascii_case(words[0], "default-src"))
                continue;
            // Starts at 1 because word 0 is the directive's name.
            for (size_t i = 1; i < words.size() && !decided; ++i) {
                const auto source = ascii_lower(words[i]);
                if (source == "'unsafe-eval'") {
                    findings.add("csp.eval", Severity::High);
                    decided = true;
                } else if (source == "*" || source.starts_with("http:") || source.starts_with("https:") ||
                           contains(source, "://")) {
                    findings.add("csp.remote", Severity::High);
                    decided = true;
                }
            }
            if (decided) break;
        }
    }
}

// An absent address, one that does not parse or one without a host adds nothing.
void add_update_finding(const ManifestInfo& manifest, FindingMap& findings) {
    if (!manifest.update_url) return;
    const auto url = net::Url::parse(*manifest.update_url);
    if (!url || url->host().empty()) return;
    const auto host = ascii_lower(url->host());
    if (!is_one_of(host, store_update_hosts)) findings.add("update.custom", Severity::Low, host);
}

// Needs the list as FindingMap::sorted returns it, most severe first, because it reads the front
// alone. One Critical finding therefore means Blocked, and a list of Info and Low findings,
// however long, stays Low.
RiskLevel level_of(const std::vector<Finding>& findings) {
    if (findings.empty()) return RiskLevel::Low;
    switch (findings.front().severity) {
        case Severity::Critical:
            return RiskLevel::Blocked;
        case Severity::High:
            return RiskLevel::High;
        case Severity::Medium:
            return RiskLevel::Medium;
        default:
            return RiskLevel::Low;
    }
}

}  // namespace

// The lists are tried from strictest to mildest, so a name put in two of them would get the
// stricter rating. NotListed produces no finding.
PermissionRisk permission_risk(std::string_view permission) {
    if (is_one_of(permission, blocked_permissions)) return PermissionRisk::Blocked;
    if (is_one_of(permission, high_permissions)) return PermissionRisk::High;
    if (is_one_of(permission, medium_permissions)) return PermissionRisk::Medium;
    if (is_one_of(permission, low_permissions)) return PermissionRisk::Low;
    return PermissionRisk::NotListed;
}

bool is_all_sites_pattern(std::string_view pattern) {
    pattern = trim(pattern);
    if (pattern == "<all_urls>") return true;
    const auto separator = pattern.find("://");
    if (separator == std::string_view::npos) return false;
    if (!is_one_of(pattern.substr(0, separator), {"*", "http", "https", "ws", "wss"})) return false;
    auto host = pattern.substr(separator + 3);
    host = host.substr(0, host.find('/'));
    return host == "*" || host.starts_with("*:");
}

void FindingMap::add(std::string_view code, Severity severity, std::optional<std::string> detail,
                     std::optional<std::string> file) {
    // The key takes a copy of the detail here, before the next statement moves it into the
    // finding. With the detail in the key, "tabs" and "history" stay two "perm.medium" findings,
    // while a permission listed twice gives one.
    auto key = std::make_pair(std::string(code), detail);
    auto [entry, added] = findings_.try_emplace(
        std::move(key), Finding{.code = std::string(code), .severity = severity, .detail = std::move(detail)});
    if (!file) return;
    auto& files = entry->second.files;
    // Paths after the fifth are dropped, yet the finding itself stays.
    if (files.size() < max_files_per_finding && std::find(files.begin(), files.end(), *file) == files.end())
        files.push_back(std::move(*file));
}

std::vector<Finding> FindingMap::sorted() const {
    std::vector<Finding> list;
    for (const auto& [key, finding] : findings_) list.push_back(finding);
    // The map already runs by code and then detail. The stable sort keeps that order among equals,
    // so the same package gives the same list each time.
    std::stable_sort(list.begin(), list.end(), [](const Finding& a, const Finding& b) {
        if (a.severity != b.severity) return a.severity > b.severity;
        return a.code < b.code;
    });
    return list;
}

void DomainSet::add(std::string host) {
    // Once 60 hosts are kept, one that sorts at or after the last cannot belong to the first 60. A
    // smaller one goes in and the last drops out; a repeat of a kept host changes nothing, as the
    // size stays at 60.
    if (hosts_.size() >= kept_hosts && host >= *hosts_.rbegin()) return;
    hosts_.insert(std::move(host));
    if (hosts_.size() > kept_hosts) hosts_.erase(std::prev(hosts_.end()));
}

void scan_text(std::string_view text, const std::string& file, FindingMap& findings, DomainSet& domains) {
    const auto& p = patterns();
    const auto flag = p.match(text);
    const auto has = [&](Flag which) { return flag[static_cast<size_t>(which)]; };
    if (has(Flag::Miner)) findings.add("code.miner", Severity::Critical, std::nullopt, file);
    if (has(Flag::Remote)) findings.add("code.remote", Severity::High, std::nullopt, file);
    if (has(Flag::Packed)) {
        // Tried only when the packer's pattern is absent, so a file gets one of the two codes. 99
        // hex names add nothing, 100 do.
        findings.add("code.packed", Severity::High, std::nullopt, file);
    } else if (count_matches(p.hex_identifier, text, obfuscation_threshold) >= obfuscation_threshold) {
        findings.add("code.obfuscated", Severity::Medium, std::nullopt, file);
    }
    if (has(Flag::Password)) findings.add("code.password", Severity::Medium, std::nullopt, file);
    if (has(Flag::Clipboard)) findings.add("code.clipboard", Severity::Medium, std::nullopt, file);
    if (has(Flag::Eval)) findings.add("code.eval", Severity::Low, std::nullopt, file);
    if (has(Flag::Cookie)) findings.add("code.cookie", Severity::Low, std::nullopt, file);
    if (has(Flag::Keys)) findings.add("code.keys", Severity::Info, std::nullopt, file);
    each_web_host(text, p.domain_host, [&](std::string_view host) {
        // Lower-cased first, so that spellings of one host merge and the comparison with
        // ignored_hosts works.
        auto name = ascii_lower(host);
        if (!is_one_of(name, ignored_hosts)) domains.add(std::move(name));
    });
}

// Recurses into folders, with `root` fixed so that reported paths stay relative to the package. A
// false from below is passed up at once and ends the walk. A folder that cannot be opened, or
// whose listing fails midway, counts as finished, and its siblings are still scanned.
bool scan_extension_files(const fs::path& root, const fs::path& folder, FindingMap& findings, ScanTally& tally) {
    auto reader = FolderReader::open(folder);
    if (!reader) return true;
    while (true) {
        auto next = reader->next();
        if (!next || !*next) return true;
        const auto& path = **next;
        std::error_code error;
        // Does not follow links, so a link can neither lead the walk out of the package nor into a
        // loop.
        const auto status = fs::symlink_status(path, error);
        if (error || fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            if (!scan_extension_files(root, path, findings, tally)) return false;
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        const auto package_path = path.lexically_relative(root).generic_string();
        const auto type = file_type(package_path);
        // Judged by the file's type alone: it is not opened and takes nothing from the budget.
        if (is_one_of(type, binary_types)) {
            findings.add("file.binary", Severity::High, std::nullopt, package_path);
            continue;
        }
        if (!is_one_of(type, script_types)) continue;
        // Checked when a further script turns up, so a package whose last script uses up the
        // budget exactly is not marked as truncated.
        if (tally.budget == 0) {
            tally.truncated = true;
            return false;
        }
        const auto size = fs::file_size(path, error);
        if (error) continue;
        // A 10 MiB script with the full budget is read up to 8 MiB, leaving 32. With 3 MiB left, a
        // 5 MiB script is read up to 3 and the next script ends the scan. Both cuts set truncated.
        const auto amount = std::min({size, tally.budget, per_file_cap});
        if (amount < size) tally.truncated = true;
        // Charged before the file is opened, so a script that then fails to open or read has used
        // its share but is missing from files_scanned.
        tally.budget -= amount;
        auto file = open_file(path, O_RDONLY);
        if (!file) continue;
        auto bytes = read_file_start(*file, amount);
        if (!bytes) continue;
        ++tally.files_scanned;
        // Decoded into a copy only when it must be: a script may be 8 MiB.
        if (is_utf8(*bytes)) {
            scan_text(*bytes, package_path, findings, tally.domains);
        } else {
            scan_text(to_utf8_lossy(*bytes), package_path, findings, tally.domains);
        }
    }
}

SecurityReport assess_extension_risk(ExtSignature signature, ExtSource source, const ManifestInfo& manifest,
                                     const fs::path& root) {
    FindingMap findings;
    SecurityReport report;
    switch (signature) {
        case ExtSignature::Verified:
            findings.add(
                source == ExtSource::ChromeStore || source == ExtSource::EdgeStore ? "sig.store" : "sig.verified",
                Severity::Info);
            break;
        case ExtSignature::Unverified:
            findings.add("sig.unverified", Severity::Low);
            break;
        case ExtSignature::None:
            findings.add("sig.none", Severity::Low);
            break;
    }
    for (const auto& permission : manifest.permissions) {
        switch (permission_risk(permission)) {
            case PermissionRisk::Blocked:
                findings.add("perm.blocked", Severity::Critical, permission);
                break;
            case PermissionRisk::High:
                findings.add("perm.high", Severity::High, permission);
                break;
            case PermissionRisk::Medium:
                findings.add("perm.medium", Severity::Medium, permission);
                break;
            case PermissionRisk::Low:
                findings.add("perm.low", Severity::Low, permission);
                break;
            case PermissionRisk::NotListed:
                break;
        }
    }
    // Optional permissions share one Low finding that names those rated Medium or above; the
    // others are left out.
    std::vector<std::string> risky_optional;
    for (const auto& permission : manifest.optional_permissions) {
        const auto risk = permission_risk(permission);
        if (risk == PermissionRisk::Blocked || risk == PermissionRisk::High || risk == PermissionRisk::Medium)
            risky_optional.push_back(permission);
    }
    if (!risky_optional.empty()) findings.add("perm.optional", Severity::Low, join(risky_optional, ", "));

    // Must run before the cookie check, which depends on report.all_sites.
    add_host_findings(manifest, findings, report);
    if (std::find(manifest.permissions.begin(), manifest.permissions.end(), "cookies") != manifest.permissions.end()) {
        if (report.all_sites) {
            findings.add("cookies.all", Severity::High);
        } else {
            findings.add("perm.medium", Severity::Medium, "cookies");
        }
    }
    if (std::any_of(manifest.connect_patterns.begin(), manifest.connect_patterns.end(),
                    [](const std::string& p) { return is_all_sites_pattern(p); }))
        findings.add("connect.all", Severity::Medium);
    // Any version other than 3 counts, including the 2 that ManifestInfo starts with.
    if (manifest.manifest_version != 3) findings.add("mv2", Severity::Medium);
    add_policy_findings(manifest, findings);
    add_update_finding(manifest, findings);

    // A fresh tally for each report. The walk's return value is not needed here, since
    // tally.truncated already says whether something was left unread.
    ScanTally tally{.budget = content_budget};
    scan_extension_files(root, root, findings, tally);

    report.findings = findings.sorted();
    // Taken from the sorted list, so this has to follow the line above.
    report.level = level_of(report.findings);
    report.domains.assign(tally.domains.hosts().begin(), tally.domains.hosts().end());
    report.files_scanned = tally.files_scanned;
    report.truncated = tally.truncated;
    return report;
}

}  // namespace tavik::browser::extensions
