#pragma once

#include <gmock/gmock.h>

#include <condition_variable>

#include "base/encoding.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/manual_clock.h"
#include "support/places.h"
#include "support/programs.h"
#include "support/results.h"
#include "updater/updater.h"

namespace tavik::test {

/// A key pair of the real minisign program, without a password.
class Keys {
public:
    Keys() : folder_(must(TempFolder::create())) {
        output_of("minisign", {"-G", "-W", "-p", public_path(), "-s", secret_path()});
    }

    std::string public_key() const { return base64_encode(must(read_file(public_path()))); }

    /// Base64 of the signature file, as a manifest carries it; the legacy form signs the data rather than its hash.
    std::string sign(const fs::path& file, bool legacy = false) const {
        const auto signature = folder_.path() / "package.minisig";
        std::vector<std::string> arguments{"-S", "-s", secret_path(), "-m", file, "-x", signature, "-t", "tavik test"};
        if (legacy) arguments.emplace_back("-l");
        output_of("minisign", arguments);
        return base64_encode(must(read_file(signature)));
    }

private:
    fs::path public_path() const { return folder_.path() / "key.pub"; }
    fs::path secret_path() const { return folder_.path() / "key.sec"; }

    TempFolder folder_;
};

/// A package: a tar archive of an install tree whose bin/tavik prints its version into `marker`.
inline std::string package_bytes(const TempHome& home, std::string_view version, size_t padding = 64 << 10) {
    const auto tree = home / fmt::format("tree-{}", version);
    const auto program = home.write(tree / "bin/tavik", fmt::format("#!/bin/sh\necho {} > \"$0.started\"\n", version));
    fs::permissions(program, fs::perms::owner_all);
    home.write(tree / "share/padding", std::string(padding, 'p'));
    const auto archive = home / fmt::format("tavik-{}.tar", version);
    output_of("bsdtar", {"-c", "-f", archive, "-C", tree, "."});
    return must(read_file(archive));
}

/// Serves ranges of a body as a well-behaved mirror does.
inline Reply ranged(const std::string& body, const ReceivedRequest& request) {
    const auto range = request.header("range");
    if (!range) return {.body = body};
    const auto start = std::stoull(range->substr(6));
    return {.status = 206,
            .body = body.substr(start),
            .headers = {{"Content-Range", fmt::format("bytes {}-{}/{}", start, body.size() - 1, body.size())}}};
}

/// An updater for version 1.0.0 whose endpoints are on `server`, on a clock that the test moves, with the waits between
/// attempts noted and left out.
class UpdaterRig {
public:
    explicit UpdaterRig(HttpServer& server, std::string public_key)
        : server_(server), public_key_(std::move(public_key)) {
        sent_listening = events.emitted.connect([this](const Event& event) {
            if (event.name != "updater://state") return;
            const std::lock_guard lock(mutex_);
            phases_.push_back(must(from_json<updater::Snapshot>(event.payload)).phase);
        });
    }
    ~UpdaterRig() {
        pool.stop();
        updater.reset();
    }

    /// The manifest of `version`, whose package lies at `path` on the server.
    Json manifest(std::string_view version, std::string_view path, const std::string& signature,
                  const std::vector<std::string>& mirrors = {}) const {
        return {{"version", version},
                {"notes", "修复若干问题"},
                {"platforms", {{updater::platform_key(), {{"url", server_.url(path)}, {"signature", signature}}}}},
                {"mirrors", {{updater::platform_key(), mirrors}}}};
    }

    void open(updater::InstallPackage install = {}) {
        updater.emplace(
            updater::UpdaterOptions{.endpoints = endpoints.value_or(std::vector<updater::ReleaseEndpoint>{
                                        {"R2", server_.url("/r2")}, {"Gitee", server_.url("/gitee")}}),
                                    .public_key = public_key.value_or(public_key_),
                                    .cache_folder = home / "cache/updates",
                                    .running_version = "1.0.0",
                                    .max_package_bytes = max_package_bytes,
                                    .pause = [this](Duration wait, std::stop_token stop) { return pause(wait, stop); },
                                    .install = std::move(install)},
            http, clock, pool, events);
    }

    updater::Snapshot settle(updater::UpdatePhase phase) {
        EXPECT_TRUE(eventually([&] { return updater->state().phase == phase; }, 30s)) << dump_record(updater->state());
        return updater->state();
    }

    std::vector<updater::UpdatePhase> phases() const {
        const std::lock_guard lock(mutex_);
        return phases_;
    }

    /// Notes a wait between attempts, which lasts until the task stops while `hold_waits` is set.
    bool pause(Duration wait, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (wait == 0ms) return !stop.stop_requested();
        waits_.push_back(wait);
        if (hold_waits) waited_.wait(lock, stop, [] { return false; });
        return !stop.stop_requested();
    }

    /// Those between attempts.
    std::vector<Duration> waits() const {
        const std::lock_guard lock(mutex_);
        return waits_;
    }

    uint64_t max_package_bytes = updater::max_update_package_bytes;
    /// Whether the waits between attempts last until the task is stopped, as a wait of seconds would for a test.
    std::atomic<bool> hold_waits = false;
    /// In place of the endpoints on the server and the key given.
    std::optional<std::vector<updater::ReleaseEndpoint>> endpoints;
    std::optional<std::string> public_key;
    TempHome home;
    net::AppProxy proxy;
    net::HttpClient http{proxy};
    ManualClock clock;
    TaskPool pool{"test-updater"};
    Events events;
    std::optional<updater::Updater> updater;

private:
    HttpServer& server_;
    const std::string public_key_;
    mutable std::mutex mutex_;
    std::vector<updater::UpdatePhase> phases_;
    std::vector<Duration> waits_;
    std::condition_variable_any waited_;
    Connection sent_listening;
};

}  // namespace tavik::test
