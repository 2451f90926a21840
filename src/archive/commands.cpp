#include "archive/commands.h"

#include "archive/compression.h"
#include "archive/listing.h"
#include "base/log.h"

namespace tavik::archive {
namespace {

using std::optional;
using std::string;
using std::vector;

constexpr Logger logger{"tavik_lib::commands::archive"};

struct ProgressEvent {
    optional<string> token;
    string phase;
    uint64_t done_bytes;
    uint64_t total_bytes;
    uint64_t done_entries;
    uint64_t total_entries;
    optional<string> current;
    uint64_t bytes_per_sec;
    optional<uint64_t> eta_secs;
    uint64_t elapsed_ms;
    uint64_t archive_bytes;
};
TAVIK_CAMEL_RECORD(ProgressEvent, token, phase, done_bytes, total_bytes, done_entries, total_entries, current,
                   bytes_per_sec, eta_secs, elapsed_ms, archive_bytes)

ArchiveProgressReporter reporter_for(const Events& events, optional<string> token, string phase) {
    return ArchiveProgressReporter(
        [&events, token](const ArchiveProgress& p) {
            try {
                events.emit("archive://progress",
                            ProgressEvent{token, p.phase, p.done_bytes, p.total_bytes, p.done_entries, p.total_entries,
                                          p.current, p.bytes_per_sec, p.eta_secs, p.elapsed_ms, p.archive_bytes});
            } catch (const std::exception& failure) {
                logger.warn("归档进度事件发送失败: {}", failure.what());
            }
        },
        std::move(phase));
}

vector<fs::path> paths_of(const vector<string>& given) {
    return {given.begin(), given.end()};
}

Result<ExtractPlan> plan_for(const string& archive) {
    return plan_extract_target(archive, TRY(list_archive_entries(archive)));
}

}  // namespace

void register_archive_commands(CommandTable& table, const Events& events) {
    table.sync("archive_support", {}, [] { return archive_support_get(); });
    table.async("archive_list", {"path"},
                [](string path) { return as_task("读取任务异常: ", [&] { return list_archive_entries(path); }); });
    table.async("archive_plan_extract", {"path"},
                [](string path) { return as_task("解压计划任务异常: ", [&] { return plan_for(path); }); });
    table.async("archive_extract_here", {"path", "token"}, [&events](string path, optional<string> token) {
        return as_task("解压任务异常: ", [&]() -> Result<ExtractPlan> {
            const auto plan = TRY(plan_for(path));
            auto reporter = reporter_for(events, std::move(token), "extract");
            TRY(extract_with_tar(path, plan.dest, reporter));
            return plan;
        });
    });
    table.async("archive_extract_to", {"path", "dest", "token"},
                [&events](string path, string dest, optional<string> token) {
                    return as_task("解压任务异常: ", [&]() -> Result<string> {
                        auto reporter = reporter_for(events, std::move(token), "extract");
                        TRY(extract_with_tar(path, dest, reporter));
                        return dest;
                    });
                });
    table.async("archive_compress", {"paths", "format", "token"},
                [&events](vector<string> paths, optional<string> format, optional<string> token) -> Result<string> {
                    if (paths.empty()) return invalid_input("没有要压缩的文件");
                    const auto chosen = TRY(parse_archive_format(format));
                    TRY(ensure_format_writable(chosen));
                    return as_task("压缩任务异常: ", [&]() -> Result<string> {
                        const auto sources = paths_of(paths);
                        const auto target = TRY(compress_target_beside(sources, chosen));
                        auto reporter = reporter_for(events, std::move(token), "compress");
                        TRY(compress_with_tar(sources, target, reporter, true));
                        return target.string();
                    });
                });
    table.async("archive_compress_to", {"paths", "dest", "token"},
                [&events](vector<string> paths, string dest, optional<string> token) -> Result<string> {
                    if (paths.empty()) return invalid_input("没有要压缩的文件");
                    TRY(ensure_format_writable(TRY(archive_format_from_name(dest))));
                    return as_task("压缩任务异常: ", [&]() -> Result<string> {
                        auto reporter = reporter_for(events, std::move(token), "compress");
                        TRY(compress_with_tar(paths_of(paths), dest, reporter, true));
                        return dest;
                    });
                });
}

}  // namespace tavik::archive
