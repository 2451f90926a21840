#pragma once

#include <atomic>
#include <mutex>

#include "base/clock.h"
#include "base/signals.h"
#include "base/tasks.h"
#include "commands/events.h"
#include "net/http_client.h"
#include "updater/release.h"
#include "updater/snapshot.h"

namespace tavik::updater {

/// Swaps a verified package in for the installed program, and has the program start again.
using InstallPackage = std::function<Status(const fs::path& package, std::string_view signature)>;

/// No package of ours comes near this; a mirror that sends more, or announces more, is given up.
inline constexpr uint64_t max_update_package_bytes = 512ull << 20;

struct UpdaterOptions {
    /// Asked for the manifest in this order; the first that answers counts. Each also offers a copy of the package.
    std::vector<ReleaseEndpoint> endpoints;
    /// Base64 of a minisign public key file; empty when none is configured.
    std::string public_key;
    fs::path cache_folder;
    std::string running_version;
    std::string platform = platform_key();
    Duration check_timeout = 20s;
    /// Tests lower it.
    uint64_t max_package_bytes = max_update_package_bytes;
    /// The waits between attempts; tests shorten them.
    Pause pause = sleep_for;
    InstallPackage install;
};

/// Why a download task was told to stop.
enum class StopReason : uint8_t { Run, Pause, Cancel };

/// A download task's handle on the state: its changes count only while no newer task has started.
class TaskState;

/// The self-updater: the state that pages and tray see, the check, the download task and the install.
/// The commands run one after another; `state` never waits for them.
class Updater {
public:
    Updater(UpdaterOptions options, const net::HttpClient& http, const Clock& clock, TaskPool& pool,
            const Events& events);
    /// Stop the pool first: a task that it has not started yet would find no updater.
    ~Updater();

    /// Asks the manifests for a newer version, and takes over a package that an earlier run verified.
    Result<Snapshot> check(bool auto_download, std::stop_token stop);
    /// Starts or resumes the download; does nothing while one runs or a package is ready.
    Result<Snapshot> start();
    Snapshot pause();
    Snapshot cancel();
    Status install();
    Snapshot state() const;

    const fs::path& cache_folder() const { return options_.cache_folder; }

    /// Every change of the snapshot, after `updater://state` went out.
    Signal<const Snapshot&> changed;

private:
    friend class TaskState;

    Result<SharedRelease> fetch_release(std::stop_token stop) const;
    void reuse_earlier_download(const Release& release);
    Result<Snapshot> start_locked();
    void run_download(SharedRelease release, uint64_t generation, std::shared_ptr<std::atomic<StopReason>> reason,
                      std::shared_ptr<std::stop_source> stop, std::optional<uint64_t> start, std::stop_token exit);

    /// Changes the snapshot under the state lock, then announces it.
    void edit(const std::function<void(Snapshot&)>& change);
    void announce(const Snapshot& snapshot);

    const UpdaterOptions options_;
    const net::HttpClient& http_;
    const Clock& clock_;
    TaskPool& pool_;
    const Events& events_;

    std::mutex operation_mutex_;
    std::mutex slot_mutex_;

    mutable std::mutex state_mutex_;
    Snapshot snapshot_;
    std::optional<fs::path> package_;
    SharedRelease release_;
    uint64_t generation_ = 0;
    std::shared_ptr<std::atomic<StopReason>> stop_reason_ = std::make_shared<std::atomic<StopReason>>();
    std::shared_ptr<std::stop_source> stop_ = std::make_shared<std::stop_source>();
};

/// Deletes the regular files of the folder, all but those in `keep`; errors are ignored.
void clear_cache_folder(const fs::path& folder, const std::vector<fs::path>& keep = {});

}  // namespace tavik::updater
