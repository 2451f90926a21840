/*
 * Turns the watched directories into a report and writes it out as JSON. `collect_evidence` makes
 * one entry for each directory and one for each growth finding, and sends the paths of both
 * through a single `Redactor`, so a path reads the same in either list. It works in memory only.
 * `save_evidence` is a separate step that writes whatever snapshot it is handed.
 */
#include "sentry/evidence.h"

#include <map>

#include "base/product.h"
#include "base/text.h"
#include "sentry/growth.h"
#include "sentry/watch_paths.h"

namespace tavik::sentry {
namespace {

// These sentences are copied into each snapshot, so a report carries its own caveats wherever it
// goes.
constexpr std::string_view evidence_limitations[] = {
    "本快照记录的是「目录体量的变化」，不能证明数据是否被传输出去。",
    "上传后删除、环形缓冲覆盖、直接从内存发送 —— 这三类行为都不会产生体量增长，本方法看不到。",
    "依赖下载、模型更新、日志累积、构建缓存都会正当地持续变大，出现在列表里不代表异常。",
    "标记为「已截断 / 部分 / 失败」的扫描结果数字偏小，不能用于比较。",
    "文件访问记录只覆盖 Tavik 的加密卷内部；卷外的文件读取，Windows 用户态无法识别读取者。",
    "判据「未触发」不等于「没有发生」。",
};

/// Hides the name of the user's own home folder, or else of the one under /home that the path lies in.
std::string without_user_name(const std::string& display_path, const fs::path& own_home) {
    const auto path = normalize_watch_path(display_path);
    fs::path home = normalize_watch_path(own_home.native());
    // An empty home or "/" has no last component to hide. The containment test must pass before
    // the path is cut by the home's length below, and both sides are normalised so that their
    // prefixes match.
    if (!home.has_filename() || !is_within(path, home)) {
        const auto below = strip_prefix(path, "/home/");
        if (!below) return display_path;
        // For "/home/guest/notes" this gives "/home/guest". When nothing follows the name, `find`
        // returns `npos` and `substr` takes the whole rest.
        home = fs::path("/home") / below->substr(0, below->find('/'));
    }
    // Only the last component of the home is replaced: "/home/guest/notes" keeps its "/home" and
    // its "/notes".
    return (home.parent_path() / "<user>").native() + path.substr(home.native().size());
}

/// Gives a path the same number wherever it stands, which ties a finding to its directory.
class Redactor {
public:
    Redactor(RedactionLevel level, const fs::path& home) : level_(level), home_(home) {}

    std::string user_path_display(const std::string& path) {
        switch (level_) {
            case RedactionLevel::None:
                return path;
            case RedactionLevel::User:
                return without_user_name(path, home_);
            case RedactionLevel::Path:
                return "…/" + derive_dir_label(path);
            case RedactionLevel::Full:
                break;
        }
        // The size is read before the insertion, so the first path gets 1 and the second 2. A path
        // already known keeps its number, because `try_emplace` leaves an existing entry alone.
        return fmt::format("<目录 {}>", numbers_.try_emplace(path, numbers_.size() + 1).first->second);
    }

private:
    const RedactionLevel level_;
    // A reference, so the home path must outlive the redactor, which lives only as long as one
    // `collect_evidence` call.
    const fs::path& home_;
    std::map<std::string, size_t> numbers_;
};

DirEvidence evidence_of(const WatchedDir& dir, std::string shown_path) {
    DirEvidence evidence{.label = dir.label, .path = std::move(shown_path)};
    // Without a sample the defaults stay: status "never", not comparable, and zeros that mean
    // unknown, not empty. An incomplete sample does give its numbers, so a reader has to look at
    // `comparable` first.
    if (dir.latest) {
        evidence.size_bytes = dir.latest->size_bytes;
        evidence.file_count = dir.latest->file_count;
        evidence.scan_status = enum_name(dir.latest->status);
        evidence.comparable = dir.latest->is_complete();
    }
    return evidence;
}

}  // namespace

EvidenceSnapshot collect_evidence(std::span<const WatchedDir> dirs, RedactionLevel level, const fs::path& home,
                                  int64_t now) {
    EvidenceSnapshot snapshot{.generated_at = now, .app_version = std::string(product_version()), .redaction = level};
    Redactor redactor(level, home);
    for (const auto& dir : dirs)
        snapshot.dirs.push_back(evidence_of(dir, redactor.user_path_display(dir.display_path)));
    // Findings are drawn from the same `dirs`, so each path here already has its number from the
    // loop above. Disabled directories appear in that list but yield no finding.
    for (const auto& finding : list_growth_findings(dirs)) {
        snapshot.findings.push_back({.label = finding.label,
                                     .path = redactor.user_path_display(finding.display_path),
                                     .current_bytes = finding.current_bytes,
                                     .baseline_bytes = finding.baseline_bytes,
                                     .ratio = finding.ratio,
                                     .window_days = finding.window_days});
    }
    snapshot.limitations.assign(std::begin(evidence_limitations), std::end(evidence_limitations));
    return snapshot;
}

Status save_evidence(const fs::path& file, const EvidenceSnapshot& snapshot) {
    TRY_OR(write_file_atomically(file, dump_json_pretty(to_json(snapshot))), custom_error("写入失败: {}", error.text));
    return {};
}

}  // namespace tavik::sentry
