/*
 * Builds the ordered list of places to download a package from, and derives labels and file names
 * from URLs. download_sources gathers the release's own URL, the manifest's mirrors and the likely
 * copies under the endpoints into one SourceList, which drops repeated URLs and numbers the rest.
 * attempt_order then moves one source to the front without renumbering, so an ordinal goes on
 * naming the same source.
 */
#include "updater/sources.h"

#include "base/text.h"

namespace tavik::updater {
namespace {

// The public bucket domain of R2 and the domain part of its storage endpoint.
constexpr std::string_view r2_public_domain = ".r2.dev";
constexpr std::string_view r2_storage_domain = "r2.cloudflarestorage.com";
constexpr std::string_view fallback_file_name = "update.bin";

std::string_view without_query(std::string_view url) {
    return url.substr(0, url.find_first_of("?#"));
}

std::string_view last_segment(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "1.2.0" and "v1.2.0" both give "v1.2.0", the folder name that is compared and built below.
std::string version_segment(std::string_view version) {
    while (version.starts_with('v')) version.remove_prefix(1);
    return fmt::format("v{}", version);
}

class SourceList {
public:
    void add(std::string label, std::string url) {
        for (const auto& known : sources_) {
            // The first entry for a URL keeps its label and place, and since skipped ones take no
            // number, the ordinals have no gaps.
            if (known.url == url) return;
        }
        sources_.push_back({std::move(label), std::move(url), sources_.size()});
    }
    std::vector<DownloadSource> take() { return std::move(sources_); }

private:
    std::vector<DownloadSource> sources_;
};

// Finds the platform by looking for the entry whose url is the release's, as Release doesn't hold
// the platform key. A manifest with no platforms object therefore adds no mirrors.
void add_mirrors(SourceList& list, const Release& release) {
    const auto& raw = release.raw;
    const auto platforms = raw.find("platforms");
    const auto mirrors = raw.find("mirrors");
    if (platforms == raw.end() || !platforms->is_object() || mirrors == raw.end() || !mirrors->is_object()) return;
    for (const auto& [key, entry] : platforms->items()) {
        const auto url = entry.is_object() ? entry.find("url") : entry.end();
        if (url == entry.end() || *url != release.download_url) continue;
        const auto listed = mirrors->find(key);
        if (listed == mirrors->end() || !listed->is_array()) return;
        for (const auto& mirror : *listed) {
            if (mirror.is_string() && mirror != release.download_url) {
                list.add(source_label(mirror.get<std::string>()), mirror.get<std::string>());
            }
        }
        return;
    }
}

void add_endpoint_copies(SourceList& list, const Release& release, const std::vector<ReleaseEndpoint>& endpoints) {
    const auto segments = split(without_query(release.download_url), "/");
    if (segments.size() < 2) return;
    const auto file = segments.back();
    const auto version = version_segment(release.version);
    // Only a URL that ends in version folder and file shows a layout the endpoints can share: for
    // version 1.2.0, "v1.2.0/app.tar" passes and "latest/app.tar" adds nothing.
    if (file.empty() || segments[segments.size() - 2] != version) return;
    for (const auto& endpoint : endpoints) {
        list.add(endpoint.label, fmt::format("{}/{}/{}", strip_end(endpoint.base_url, "/"), version, file));
    }
}

}  // namespace

std::string source_label(std::string_view url) {
    auto host = url;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        host = url.substr(scheme + 3);
        // Cuts off the path; a text without "://" is matched and returned whole.
        host = host.substr(0, host.find_first_of("/?"));
    }
    if (host.ends_with(r2_public_domain) || host.find(r2_storage_domain) != std::string_view::npos) return "R2";
    if (host.find("github") != std::string_view::npos) return "GitHub";
    if (host.find("gitee") != std::string_view::npos) return "Gitee";
    if (host.find("gitcode") != std::string_view::npos) return "GitCode";
    return std::string(host);
}

std::vector<DownloadSource> download_sources(const Release& release, const std::vector<ReleaseEndpoint>& endpoints) {
    SourceList list;
    // Must come first, to get ordinal 0.
    list.add(source_label(release.download_url), release.download_url);
    add_mirrors(list, release);
    add_endpoint_copies(list, release, endpoints);
    return list.take();
}

std::vector<DownloadSource> attempt_order(std::vector<DownloadSource> sources, std::optional<uint64_t> start) {
    if (!start || *start >= sources.size()) return sources;
    // Stable, so the others keep their order: start 2 of four sources gives 2, 0, 1, 3.
    std::stable_partition(sources.begin(), sources.end(), [&](const auto& source) { return source.ordinal == *start; });
    return sources;
}

// "my app(1).tar?x=1" becomes "my_app_1_.tar".
std::string package_file_name(std::string_view url) {
    std::string name(last_segment(without_query(url)));
    for (auto& c : name) {
        if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') c = '_';
    }
    // Outer dots go, so ".." leaves nothing and becomes the fallback name.
    const auto kept = strip(name, ".");
    return kept.empty() ? std::string(fallback_file_name) : std::string(kept);
}

}  // namespace tavik::updater
