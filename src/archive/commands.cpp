/*
 * Registers the commands through which a page lists, plans, extracts, compresses and cancels
 * archive work. The long ones run inside one shared `TokenedRuns`, which gives each run a stop
 * source of its own and files it under the page's token, where `archive_cancel` finds it. The work
 * itself is done by the listing, extraction and compression functions, which get that run's stop
 * token. Extraction and compression also report progress as events that carry the page's token.
 */
#include "archive/commands.h"

#include <map>
#include <mutex>

#include "archive/compression.h"
#include "archive/extraction.h"
#include "base/log.h"
#include "base/scope_exit.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

using std::optional;
using std::string;
using std::vector;

constexpr Logger logger{"tavik_lib::commands::archive"};

// The token lets a page tell its own run from others; it is empty when the page gave none.
// `reporter_for` fills the fields by position, so their order here matters.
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
// Names the fields a second time: one added to the struct has to be added here as well.
TAVIK_CAMEL_RECORD(ProgressEvent, token, phase, done_bytes, total_bytes, done_entries, total_entries, current,
                   bytes_per_sec, eta_secs, elapsed_ms, archive_bytes)

ArchiveProgressReporter reporter_for(const Events& events, optional<string> token, string phase) {
    // The token is copied into the reporter but `events` is held by reference, so `events` must
    // outlive the reporter.
    return ArchiveProgressReporter(
        [&events, token](const ArchiveProgress& p) {
            // An event that can't be sent is only logged, so that a failed report doesn't break
            // off the archive work.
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

/// The names as a page reads them, made once from the listing that is kept: a large listing's answer holds each name
/// once more, and no more than that.
Json names_of(const vector<ArchiveEntry>& entries) {
    Json names = Json::array();
    // Works on the array inside the JSON value, so that room for all the names is reserved once.
    auto& array = names.get_ref<Json::array_t&>();
    array.reserve(entries.size());
    // A name in an archive can be any bytes, while JSON text has to be valid UTF-8.
    for (const auto& entry : entries) array.emplace_back(to_utf8_lossy(entry.name));
    return names;
}

vector<fs::path> paths_of(const vector<string>& given) {
    return {given.begin(), given.end()};
}

/// Listing an archive reads all of it, which for a large one takes long: the caller's token stops it.
Result<ExtractPlan> plan_for(const ArchiveFile& archive, std::stop_token stop) {
    const auto listing = TRY(list_archive_file(archive, std::move(stop)));
    // A listing may come back cut, with the reason in `cut`. A target chosen from only some of the
    // names could be the wrong one, so this counts as a failure.
    if (listing.cut) return fail(*listing.cut);
    vector<string> names;
    for (const auto& entry : *listing.entries) names.push_back(entry.name);
    return plan_extract_target(archive.path(), names);
}

/// Runs by their page's token, so that the page can stop one. The caller's token, which the program's exit fires,
/// stops a run as well.
class TokenedRuns {
public:
    template <class Work>
    auto run(const optional<string>& token, std::stop_token caller, Work work) {
        std::stop_source own;
        // If the caller's token has already fired, the callback runs at once and the work starts
        // with a stopped token.
        const std::stop_callback follow(caller, [&own] { own.request_stop(); });
        // A run without a token isn't entered, so no page can cancel it; the caller's stop still
        // reaches it.
        if (!token) return work(own.get_token());
        const auto number = enter(*token, own);
        // Takes the entry out however the work ends, an exception included. `this->` is needed
        // because the guard's own name hides the method.
        const ScopeExit leave([&] { this->leave(*token, number); });
        return work(own.get_token());
    }

    /// False when no run has the token.
    bool cancel(const string& token) const {
        const std::lock_guard lock(mutex_);
        const auto found = running_.find(token);
        if (found == running_.end()) return false;
        // Only asks, and doesn't wait for the run to end. Callbacks on the run's token are called
        // right here with the mutex held, so they must not call back into this class.
        found->second.second.request_stop();
        return true;
    }

private:
    uint64_t enter(const string& token, std::stop_source source) {
        const std::lock_guard lock(mutex_);
        // A second run with the same token takes over the entry, and from then on the token
        // cancels only that later run.
        running_.insert_or_assign(token, std::pair{++entered_, std::move(source)});
        return entered_;
    }
    void leave(const string& token, uint64_t number) {
        const std::lock_guard lock(mutex_);
        // The number keeps a run from erasing its successor's entry. If run 1 and then run 2 enter
        // with the same token, run 1 on leaving finds 2 and keeps the entry; run 2 erases it.
        if (const auto found = running_.find(token); found != running_.end() && found->second.first == number) {
            running_.erase(found);
        }
    }

    mutable std::mutex mutex_;
    // Each stop source is a copy that shares its state with the one in `run`, so a stop asked for
    // here reaches the work.
    std::map<string, std::pair<uint64_t, std::stop_source>> running_;
    uint64_t entered_ = 0;
};

}  // namespace

// The handlers keep a reference to `events`, which must outlive them, and their own copy of
// `staging`.
void register_archive_commands(CommandTable& table, const Events& events, const StagingRecords& staging) {
    table.sync("archive_support", {}, [] { return archive_support_get(); });
    // Each handler that uses the runs holds a share of them, so they live as long as the handlers
    // do.
    auto runs = std::make_shared<TokenedRuns>();
    // A listing, too, runs by its page's token, so that the page can stop one that takes long.
    table.async("archive_list", {"path", "token"}, [runs](string path, optional<string> token, std::stop_token stop) {
        return as_task("读取任务异常: ", [&] {
            return runs->run(token, stop, [&](std::stop_token own) -> Result<Json> {
                return names_of(*TRY(list_archive_with_tar(path, own)));
            });
        });
    });
    table.async("archive_plan_extract", {"path", "token"},
                [runs](string path, optional<string> token, std::stop_token stop) {
                    return as_task("解压计划任务异常: ", [&] {
                        return runs->run(token, stop, [&](std::stop_token own) -> Result<ExtractPlan> {
                            return plan_for(TRY(ArchiveFile::open(path)), own);
                        });
                    });
                });
    table.sync("archive_cancel", {"token"}, [runs](string token) { return runs->cancel(token); });
    // The plan and the extraction read the one file that was opened, so that what the plan was drawn from is what
    // comes out, whatever is put at the path meanwhile.
    table.async("archive_extract_here", {"path", "token"},
                [&events, staging, runs](string path, optional<string> token, std::stop_token stop) {
                    return as_task("解压任务异常: ", [&] {
                        return runs->run(token, stop, [&](std::stop_token own) -> Result<ExtractPlan> {
                            const auto archive = TRY(ArchiveFile::open(path));
                            const auto plan = TRY(plan_for(archive, own));
                            // Made after the plan, so reading the archive for the plan reports no
                            // progress.
                            auto reporter = reporter_for(events, token, "extract");
                            TRY(extract_with_tar(archive, plan.dest, reporter, own, staging));
                            return plan;
                        });
                    });
                });
    // The page names the destination, so no plan is drawn and the archive isn't listed beforehand.
    table.async("archive_extract_to", {"path", "dest", "token"},
                [&events, staging, runs](string path, string dest, optional<string> token, std::stop_token stop) {
                    return as_task("解压任务异常: ", [&]() -> Result<string> {
                        auto reporter = reporter_for(events, token, "extract");
                        TRY(runs->run(token, stop, [&](std::stop_token own) {
                            return extract_with_tar(path, dest, reporter, own, staging);
                        }));
                        return dest;
                    });
                });
    table.async("archive_compress", {"paths", "format", "token"},
                [&events, runs](vector<string> paths, optional<string> format, optional<string> token,
                                std::stop_token stop) -> Result<string> {
                    // An empty list and a format that can't be written here are refused before the
                    // task begins.
                    if (paths.empty()) return invalid_input("没有要压缩的文件");
                    const auto chosen = TRY(parse_archive_format(format));
                    TRY(ensure_format_writable(chosen));
                    return as_task("压缩任务异常: ", [&]() -> Result<string> {
                        const auto sources = paths_of(paths);
                        // The name is free when chosen; should something take it before the run,
                        // `compress_with_tar` refuses the target.
                        const auto target = TRY(compress_target_beside(sources, chosen));
                        auto reporter = reporter_for(events, token, "compress");
                        TRY(runs->run(token, stop, [&](std::stop_token own) {
                            return compress_with_tar(sources, target, reporter, true, own);
                        }));
                        return target.string();
                    });
                });
    table.async("archive_compress_to", {"paths", "dest", "token"},
                [&events, runs](vector<string> paths, string dest, optional<string> token,
                                std::stop_token stop) -> Result<string> {
                    if (paths.empty()) return invalid_input("没有要压缩的文件");
                    // No format is passed in: the ending of `dest` decides it.
                    TRY(ensure_format_writable(TRY(archive_format_from_name(dest))));
                    return as_task("压缩任务异常: ", [&]() -> Result<string> {
                        auto reporter = reporter_for(events, token, "compress");
                        TRY(runs->run(token, stop, [&](std::stop_token own) {
                            return compress_with_tar(paths_of(paths), dest, reporter, true, own);
                        }));
                        return dest;
                    });
                });
}

}  // namespace tavik::archive
