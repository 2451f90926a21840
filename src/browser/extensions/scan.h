#pragma once

#include <map>
#include <set>

#include "browser/extensions/records.h"

// The risk report of an extension package: what it may do, where its code may call, whether its scripts look
// hostile and whether its signature held.
namespace tavik::browser::extensions {

enum class PermissionRisk { Blocked, High, Medium, Low, NotListed };

PermissionRisk permission_risk(std::string_view permission);
/// `<all_urls>`, or a scheme of the web with the host `*` or `*:<port>`.
bool is_all_sites_pattern(std::string_view pattern);

/// Findings by (code, detail) while a report is built: the first severity stays, files are added.
class FindingMap {
public:
    void add(std::string_view code, Severity severity, std::optional<std::string> detail = std::nullopt,
             std::optional<std::string> file = std::nullopt);
    /// By severity, highest first, then by code.
    std::vector<Finding> sorted() const;

private:
    std::map<std::pair<std::string, std::optional<std::string>>, Finding> findings_;
};

/// The remote hosts that scripts name, of which the report shows the first in byte order: only those are kept, for
/// scripts may name millions.
class DomainSet {
public:
    static constexpr size_t kept_hosts = 60;

    void add(std::string host);
    /// In ascending byte order.
    const std::set<std::string>& hosts() const { return hosts_; }

private:
    std::set<std::string> hosts_;
};

/// What the scan of a folder's scripts and pages found, beside the findings.
struct ScanTally {
    uint64_t budget = 0;
    uint64_t files_scanned = 0;
    bool truncated = false;
    DomainSet domains;
};

/// Scans the scripts and pages below `folder`; false when the budget ran out and the whole scan must stop.
bool scan_extension_files(const fs::path& root, const fs::path& folder, FindingMap& findings, ScanTally& tally);
/// The patterns on one script's text (for the fuzzer and the scan).
void scan_text(std::string_view text, const std::string& file, FindingMap& findings, DomainSet& domains);

SecurityReport assess_extension_risk(ExtSignature signature, ExtSource source, const ManifestInfo& manifest,
                                     const fs::path& root);

}  // namespace tavik::browser::extensions
