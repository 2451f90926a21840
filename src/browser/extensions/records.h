#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

// The records of browser extension packages: where one came from, how far its signature held, what its manifest
// says and the risk report that the user sees before installing it.
namespace tavik::browser::extensions {

namespace fs = std::filesystem;

enum class ExtSource { ChromeStore, EdgeStore, CrxFile, ZipFile, Folder };
TAVIK_ENUM(ExtSource, "chrome_store", "edge_store", "crx_file", "zip_file", "folder")

enum class ExtSignature { Verified, Unverified, None };
TAVIK_ENUM(ExtSignature, "verified", "unverified", "none")

enum class Severity { Info, Low, Medium, High, Critical };
TAVIK_ENUM(Severity, "info", "low", "medium", "high", "critical")

enum class RiskLevel { Low, Medium, High, Blocked };
TAVIK_ENUM(RiskLevel, "low", "medium", "high", "blocked")

struct Finding {
    std::string code;
    Severity severity = Severity::Info;
    std::optional<std::string> detail;
    /// Package paths where it was seen: at most five, each once.
    std::vector<std::string> files;
    bool operator==(const Finding&) const = default;
};
TAVIK_RECORD(Finding, code, severity, detail, (files, defaulted))

struct SecurityReport {
    RiskLevel level = RiskLevel::Low;
    std::vector<Finding> findings;
    bool all_sites = false;
    std::vector<std::string> sites;
    std::vector<std::string> domains;
    uint64_t files_scanned = 0;
    bool truncated = false;
    bool operator==(const SecurityReport&) const = default;
};
TAVIK_RECORD(SecurityReport, level, findings, all_sites, sites, domains, files_scanned, truncated)

/// What the manifest of an unpacked extension says; paths are package paths.
struct ManifestInfo {
    std::string name;
    std::string version;
    std::string description;
    std::optional<std::string> options_page;
    std::optional<std::string> popup_page;
    std::optional<std::string> icon;
    std::vector<std::string> permissions;
    std::vector<std::string> optional_permissions;
    std::vector<std::string> host_patterns;
    std::vector<std::string> optional_host_patterns;
    std::vector<std::string> connect_patterns;
    std::vector<std::string> policies;
    std::optional<std::string> update_url;
    bool has_key = false;
    uint8_t manifest_version = 2;
};

/// A candidate package: the bytes of a CRX or ZIP file (in memory, or a file on disk read as it goes), or a folder.
struct PackageInput {
    enum class Form { Crx, Zip, Folder };
    Form form = Form::Zip;
    /// Crx and Zip: the package's bytes when they were downloaded; otherwise `path` is read.
    std::optional<std::string> bytes;
    /// The package file, or the folder.
    fs::path path;
    /// Crx: the id that the store was asked for.
    std::optional<std::string> expected_id;
    std::optional<std::string> store_url;
    ExtSource source = ExtSource::ZipFile;
};

/// A package read, unpacked and judged.
struct ExtensionPackage {
    fs::path work_folder;
    /// The folder that holds `manifest.json`.
    fs::path root;
    ManifestInfo manifest;
    std::optional<std::string> id;
    /// DER SubjectPublicKeyInfo of the developer's key, for CRX packages.
    std::optional<std::string> public_key;
    std::optional<std::string> store_url;
    SecurityReport report;
    std::chrono::steady_clock::duration read_at{};
    ExtSignature signature = ExtSignature::None;
    ExtSource source = ExtSource::ZipFile;
};

}  // namespace tavik::browser::extensions
