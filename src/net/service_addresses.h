#pragma once

#include <string>
#include <string_view>

namespace tavik::net {

/// Where outside services are, without a closing slash. Only tests hand in other values: the program has no setting
/// for them, since whoever could write it would receive the tokens.
struct ServiceAddresses {
    std::string github = "https://api.github.com";
    std::string github_upload = "https://uploads.github.com";
    std::string gitee = "https://gitee.com/api/v5";
    std::string gitcode = "https://api.gitcode.com/api/v5";
    /// For a credential that names no instance of its own.
    std::string gitlab = "https://gitlab.com";
    std::string maven_portal = "https://central.sonatype.com";
    std::string maven_repository = "https://repo1.maven.org/maven2";
    std::string crates_io = "https://crates.io";
    std::string docs_rs = "https://docs.rs";
    /// Not called: an imported code-signing profile records where the vendor's Windows signing client is offered.
    std::string signing_vendor = "https://www.evsign.cn";
    /// Release folders, each with the manifest `latest.json` and a sub-folder for each version.
    std::string update_r2 = "https://pub-tavik.r2.dev/tavik/releases";
    std::string update_gitee = "https://gitee.com/brontex/tavik-releases/raw/master/releases";
    /// Base64 of the minisign public key file that releases are signed with. Empty until the release key exists:
    /// then no package passes its check, and none is installed.
    std::string update_public_key;
};

struct NamedService {
    std::string_view name;
    std::string ServiceAddresses::*address;
};

inline constexpr NamedService named_services[] = {
    {"github", &ServiceAddresses::github},
    {"github-upload", &ServiceAddresses::github_upload},
    {"gitee", &ServiceAddresses::gitee},
    {"gitcode", &ServiceAddresses::gitcode},
    {"gitlab", &ServiceAddresses::gitlab},
    {"maven-portal", &ServiceAddresses::maven_portal},
    {"maven-repository", &ServiceAddresses::maven_repository},
    {"crates-io", &ServiceAddresses::crates_io},
    {"docs-rs", &ServiceAddresses::docs_rs},
    {"signing-vendor", &ServiceAddresses::signing_vendor},
    {"update-r2", &ServiceAddresses::update_r2},
    {"update-gitee", &ServiceAddresses::update_gitee},
};

}  // namespace tavik::net
