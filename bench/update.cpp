// An update package from nginx on loopback, by the updater's download and by curl.

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>

#include "base/encoding.h"
#include "bench.h"
#include "support/programs.h"
#include "support/proxy_servers.h"
#include "support/results.h"
#include "updater/updater.h"

namespace tavik::bench {
namespace {

using updater::UpdatePhase;

// Puts a freshly signed package behind a local nginx, then times two downloads of it in each round
// and returns one figure in MiB/s. The updater announces its phases through a signal, and
// PhaseTimes turns those into time points that the measuring code can block on. From them come the
// download's speed and the length of the signature check. Curl fetches the same address and is
// timed both with and without a flush to the disk.
constexpr std::string_view package_path = "/v2.0.0/tavik.tar";

/// When the updater's phases changed, as its events tell.
class PhaseTimes {
public:
    // Keeps the first time of each phase: if Verifying comes at 2.0 s and again at 2.1 s, 2.0 s
    // stays. A repeated snapshot therefore can't shift a measurement.
    void note(UpdatePhase phase) {
        const std::lock_guard lock(mutex_);
        if (!times_.contains(phase)) times_[phase] = Clock::now();
        changed_.notify_all();
    }

    Clock::time_point wait_for(UpdatePhase phase) {
        std::unique_lock lock(mutex_);
        // An Error ends the wait too, so a failed update doesn't sit out the 600 s. A phase
        // reached before the error still returns its time; one not reached throws below.
        const bool came = changed_.wait_for(
            lock, 600s, [&] { return times_.contains(phase) || times_.contains(UpdatePhase::Error); });
        if (!came || !times_.contains(phase)) throw std::runtime_error("the update download did not finish");
        return times_.at(phase);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<UpdatePhase, Clock::time_point> times_;
};

}  // namespace

std::vector<Figure> measure_update(const Sizes& sizes) {
    const TempHome home;
    // The leading slash is dropped because joining an absolute path would discard "mirror" and put
    // the file outside the served folder.
    const auto package = random_file(home, sizes.package_bytes, fs::path("mirror") / package_path.substr(1));
    // -W leaves the secret key without a password, so neither this call nor the signing stops at a
    // prompt.
    test::output_of("minisign", {"-G", "-W", "-p", home / "key.pub", "-s", home / "key.sec"});
    test::output_of("minisign", {"-S", "-s", home / "key.sec", "-m", package, "-x", home / "package.minisig"});
    const test::FileServer nginx(home / "mirror");
    const Json manifest = {{"version", "2.0.0"},
                           {"url", nginx.url(package_path)},
                           {"signature", base64_encode(test::must(read_file(home / "package.minisig")))}};
    // Written after the server has started, since the manifest holds the server's own address.
    test::must(write_file_atomically(home / "mirror/latest.json", dump_json(manifest)));

    net::AppProxy proxy;
    const net::HttpClient http(proxy);
    const SystemClock clock;
    const Events events;
    const auto seconds = [](Clock::duration span) { return std::chrono::duration<double>(span).count(); };
    const double megabytes = static_cast<double>(sizes.package_bytes) / (1 << 20);
    // A fresh cache each round, so that no round resumes the one before's package.
    const auto updater_download = [&](int round, std::vector<double>& checks) {
        TaskPool pool("bench-updater");
        PhaseTimes times;
        const auto cache = home / fmt::format("cache-{}", round);
        updater::Updater updater({.endpoints = {{"R2", nginx.url()}},
                                  .public_key = base64_encode(test::must(read_file(home / "key.pub"))),
                                  .cache_folder = cache,
                                  .running_version = "1.0.0"},
                                 http, clock, pool, events);
        // Connected before the check, so no phase goes unnoted, and declared last, so it ends
        // before the updater and the times it writes to.
        const auto listening =
            updater.changed.connect([&](const updater::Snapshot& snapshot) { times.note(snapshot.phase); });
        test::must(updater.check(false, {}));
        // The clock starts after the check, which keeps the manifest's fetch out of the download's
        // time.
        const auto started = Clock::now();
        test::must(updater.start());
        const auto downloaded = times.wait_for(UpdatePhase::Verifying);
        const auto verified = times.wait_for(UpdatePhase::Ready);
        pool.stop();
        if (fs::file_size(cache / "tavik.tar") != sizes.package_bytes)
            throw std::runtime_error("the package was cut short");
        // Seconds to milliseconds: a check of 0.25 s is stored as 250.
        checks.push_back(seconds(verified - downloaded) * 1000);
        return megabytes / seconds(downloaded - started);
    };
    // The updater's package is on the disk when its check begins, so curl's file is flushed before its time ends.
    std::vector<double> unflushed;
    const auto curl = [&] {
        fs::remove(home / "curl.out");
        double fetched = 0;
        // Two nested clocks: the inner one covers curl alone, the outer one the flush as well. For
        // 100 MiB with 0.5 s of curl and 0.3 s of flushing, they give 200 and 125 MiB/s.
        const auto taken = seconds_of([&] {
            fetched = seconds_of([&] {
                test::output_of(
                    "curl", {"--silent", "--fail", "--noproxy", "*", "-o", home / "curl.out", nginx.url(package_path)});
            });
            // fsync works on the file, not on the descriptor that wrote it, so a new descriptor
            // flushes what curl left in the page cache.
            const auto copy = test::must(open_file(home / "curl.out", O_WRONLY));
            if (fsync(copy.get()) != 0) throw std::runtime_error("fsync failed");
        });
        unflushed.push_back(megabytes / fetched);
        return megabytes / taken;
    };
    Rounds rounds;
    std::vector<double> checks;
    for (int round = 0; round < sizes.rounds; ++round) {
        rounds.add(
            round, [&] { return updater_download(round, checks); }, curl);
        // Each round leaves a whole package behind; removing it keeps them from piling up on the
        // disk.
        fs::remove_all(home / fmt::format("cache-{}", round));
    }
    Figure figure{
        .what = fmt::format("A {:.0f} MiB update package from nginx", megabytes),
        .unit = "MiB/s",
        .goal = 0.9,
        .higher_is_better = true,
        .note = fmt::format(
            "yardstick: curl from the same server, its file then flushed to the disk, beside each round; curl "
            "without the flush: {:.0f} MiB/s; the signature check then took {:.0f} ms (medians)",
            median(unflushed), median(checks))};
    rounds.into(figure);
    return {figure};
}

}  // namespace tavik::bench
