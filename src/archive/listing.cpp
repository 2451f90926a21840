#include "archive/listing.h"

#include <sys/stat.h>

#include <deque>
#include <mutex>

#include "base/random.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

constexpr size_t listings_kept = 3;
constexpr int last_numbered_name = 999;

struct CachedListing {
    fs::path archive;
    uint64_t size = 0;
    std::optional<int64_t> modified_ns;
    Listing entries;
};

struct ListingCache {
    std::mutex mutex;
    std::deque<CachedListing> items;
};

ListingCache& listing_cache() {
    static ListingCache cache;
    return cache;
}

struct FileFacts {
    uint64_t size = 0;
    std::optional<int64_t> modified_ns;
};

FileFacts facts_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {static_cast<uint64_t>(info.st_size), info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

/// The longest name that the tool reads which the file's name ends in, as ".tar.gz" before ".gz"; empty for none.
std::string_view readable_suffix(const fs::path& path) {
    const auto name = path.filename().string();
    std::string_view best;
    for (const auto& word : archive_support_get().read) {
        if (word.size() + 1 >= name.size() || word.size() <= best.size()) continue;
        const auto tail = std::string_view(name).substr(name.size() - word.size() - 1);
        if (tail.front() == '.' && equals_ignoring_ascii_case(tail.substr(1), word)) best = word;
    }
    return best;
}

Listing cached(const fs::path& archive, const FileFacts& facts) {
    auto& cache = listing_cache();
    const std::lock_guard lock(cache.mutex);
    for (const auto& item : cache.items) {
        if (item.archive == archive && item.size == facts.size && item.modified_ns == facts.modified_ns)
            return item.entries;
    }
    return nullptr;
}

void remember(const fs::path& archive, const FileFacts& facts, Listing entries) {
    auto& cache = listing_cache();
    const std::lock_guard lock(cache.mutex);
    std::erase_if(cache.items, [&](const CachedListing& item) { return item.archive == archive; });
    cache.items.push_back({archive, facts.size, facts.modified_ns, std::move(entries)});
    while (cache.items.size() > listings_kept) cache.items.pop_front();
}

/// The position of the `field`th field (from 0) of a line, fields being runs between ASCII white space.
std::optional<size_t> field_start(std::string_view line, size_t field) {
    constexpr std::string_view space = " \t\n\f\r";
    size_t at = 0;
    for (size_t n = 0;; ++n) {
        at = line.find_first_not_of(space, at);
        if (at == std::string_view::npos) return std::nullopt;
        if (n == field) return at;
        at = line.find_first_of(space, at);
        if (at == std::string_view::npos) return std::nullopt;
    }
}

/// A single root, when every entry lies below one top folder and one of them shows it is a folder.
std::optional<std::string> single_root(const std::vector<std::string>& names) {
    std::optional<std::string> root;
    bool below = false;
    for (const auto& given : names) {
        std::string_view name = given;
        while (name.starts_with("./")) name.remove_prefix(2);
        if (name.empty()) continue;
        const auto separator = name.find('/');
        if (separator == std::string_view::npos) return std::nullopt;
        const auto first = name.substr(0, separator);
        if (root && *root != first) return std::nullopt;
        root = std::string(first);
        below = below || separator + 1 < name.size();
    }
    if (!root || !below) return std::nullopt;
    return root;
}

}  // namespace

fs::path free_name(const fs::path& folder, std::string_view base, std::string_view suffix) {
    auto candidate = folder / fmt::format("{}{}", base, suffix);
    for (int n = 2; n <= last_numbered_name && path_exists_or_link(candidate); ++n) {
        candidate = folder / fmt::format("{} ({}){}", base, n, suffix);
    }
    if (path_exists_or_link(candidate)) candidate = folder / fmt::format("{} ({}){}", base, new_uuid(), suffix);
    return candidate;
}

Status check_archive_readable(const fs::path& archive) {
    if (!path_exists(archive)) return invalid_input("文件不存在: {}", archive);
    // tar would wait forever on a FIFO with no writer, and a folder or a device is no archive either.
    if (!is_file(archive)) return invalid_input("不是文件: {}", archive);
    if (!readable_suffix(archive).empty()) return {};
    const auto extension = archive.extension().string();
    return invalid_input("这台电脑上的归档工具不认 {}（本机可读: {}）。请改用 7-Zip 等专门的压缩软件。", extension,
                         join(archive_support_get().read, " / "));
}

std::vector<ArchiveEntry> parse_verbose_listing(std::string_view text) {
    std::vector<ArchiveEntry> entries;
    for (auto line : split(text, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto mode_at = field_start(line, 0);
        const auto size_at = field_start(line, 4);
        const auto name_at = field_start(line, 8);
        if (!mode_at || !size_at || !name_at) continue;
        const auto size_text = line.substr(*size_at, line.find_first_of(" \t\n\f\r", *size_at) - *size_at);
        const auto size = parse_number<uint64_t>(size_text);
        if (!size) continue;
        auto name = trim_end(line.substr(*name_at));
        std::optional<std::string> hard_link;
        if (line.substr(*mode_at).starts_with('l')) {
            if (const auto arrow = name.find(" -> "); arrow != std::string_view::npos) name = name.substr(0, arrow);
        } else if (const auto link = name.find(hard_link_mark); link != std::string_view::npos) {
            // A file whose own name holds the mark is taken for a link too, which can only refuse more.
            hard_link = std::string(name.substr(link + hard_link_mark.size()));
            name = name.substr(0, link);
        }
        if (name.empty()) continue;
        entries.push_back({std::string(name), *size, std::move(hard_link)});
    }
    return entries;
}

Result<Listing> list_archive_with_tar(const fs::path& archive, std::stop_token stop) {
    const auto tool = TRY(tar_program_path());
    TRY(check_archive_readable(archive));
    const auto facts = facts_of(archive);
    if (auto hit = cached(archive, facts)) return hit;

    const auto run =
        TRY_OR(run_process(tar_command(tool, {"-tvf", fs::absolute(archive).string()}), {.stop = stop}),
               error.kind == ProcessError::Kind::Stopped ? cancelled() : custom_error("启动 tar 失败: {}", error.text));
    if (!run.status.success()) {
        return custom_error("读不了这个压缩包: {}", tar_failure_text(run.status, decode_console_output(run.err)));
    }
    Listing entries =
        std::make_shared<const std::vector<ArchiveEntry>>(parse_verbose_listing(decode_console_output(run.out)));
    remember(archive, facts, entries);
    return entries;
}

Result<std::vector<std::string>> list_archive_entries(const fs::path& archive, std::stop_token stop) {
    const auto listing = TRY(list_archive_with_tar(archive, std::move(stop)));
    std::vector<std::string> names;
    for (const auto& entry : *listing) names.push_back(entry.name);
    return names;
}

Result<ExtractPlan> plan_extract_target(const fs::path& archive, const std::vector<std::string>& names) {
    const auto folder = archive.parent_path();
    if (folder.empty()) return invalid_input("取不到归档所在目录");
    // A top folder that already stands beside the archive would be written into.
    if (const auto root = single_root(names); root && !path_exists_or_link(folder / *root)) {
        return ExtractPlan{folder.string(), false};
    }
    // "x.tar.gz" makes "x", not "x.tar".
    const auto name = archive.filename().string();
    const auto suffix = readable_suffix(archive);
    const auto stem = suffix.empty() ? archive.stem().string() : name.substr(0, name.size() - suffix.size() - 1);
    return ExtractPlan{free_name(folder, stem.empty() ? "解压" : stem).string(), true};
}

}  // namespace tavik::archive
