// A large object to and from a real S3 server, by Tavik's tools and by rclone with one stream.

#include <fcntl.h>

#include <future>

#include "bench.h"
#include "support/driver.h"
#include "support/results.h"
#include "support/s3_server.h"

namespace tavik::bench {
namespace {

// An empty configuration keeps the user's own remotes out; the flags describe the server in their
// place, and a path starting with :s3: refers to it. One transfer, one upload part at a time and
// one download stream hold rclone to a single stream.
void rclone(const test::S3Server& server, const std::string& from, const std::string& to) {
    const auto output = test::must(
        run_process({.program = "rclone",
                     .args = {"--config", "/dev/null", "--s3-provider", "Other", "--s3-endpoint", server.endpoint(),
                              "--s3-access-key-id", "S3RVER", "--s3-secret-access-key", "S3RVER", "--transfers", "1",
                              "--s3-upload-concurrency", "1", "--multi-thread-streams", "1",
                              // Parts as large as Tavik's, and no pass over the whole file for an MD5 that Tavik
                              // doesn't send either.
                              "--s3-chunk-size", "16M", "--s3-disable-checksum", "copyto", from, to},
                     .env_remove = {"AWS_CA_BUNDLE"}},
                    {.timeout = 3600s}));
    if (!output.status.success()) throw std::runtime_error("rclone: " + output.err);
}

// Adds the credential's name, which has to be the one measure_transfer stores. A tool that fails
// still answers with a result, marked isError, which request() doesn't throw on, so it is checked
// here.
void tavik_tool(StdioPeer& bridge, std::string_view tool, Json args) {
    args["credential_name"] = "store";
    const auto result = bridge.request("tools/call", {{"name", tool}, {"arguments", args}});
    if (result.value("isError", false)) throw std::runtime_error(fmt::format("{}: {}", tool, dump_json(result)));
}

/// Both tools ask first, and the person approves at once: a few milliseconds beside the transfer.
void approved_tool(const test::Driver& driver, StdioPeer& bridge, std::string_view tool, Json args) {
    // The call doesn't return until it is approved, so it runs on a thread of its own while this
    // one approves. That thread alone uses the bridge meanwhile. Should approving throw, the
    // future's destructor still waits for the call.
    auto call = std::async(std::launch::async, [&] { tavik_tool(bridge, tool, std::move(args)); });
    constexpr std::string_view prefix = "approval-";
    // The window's name carries the request's id after the prefix: approval-42 is resolved as 42.
    const auto window = driver.await_opened(prefix);
    driver.call("vault_approval_resolve", {{"requestId", window.substr(prefix.size())}, {"decision", "approve"}},
                window);
    // Waits for the transfer to end and rethrows what the tool's thread threw; without it a failed
    // transfer would count as a fast one.
    call.get();
}

}  // namespace

std::vector<Figure> measure_transfer(const Sizes& sizes) {
    const TempHome home;
    const test::S3Server server(home / "s3", {"main"});
    // Made before any timing, and uploaded by both sides in every round.
    const auto payload = random_file(home, sizes.transfer_bytes);
    const test::Driver driver(home);
    driver.add_credential("store", "s3_compatible",
                          dump_json({{"endpoint", server.endpoint()},
                                     {"access_key_id", "S3RVER"},
                                     {"secret_access_key", "S3RVER"},
                                     {"default_bucket", "main"}}));
    StdioPeer bridge(bridge_in(home));
    // The handshake has to come before the first tool call, and its time stays out of the
    // transfers.
    bridge.greet();

    const double megabytes = static_cast<double>(sizes.transfer_bytes) / (1 << 20);
    // Turns seconds into MiB per second: 256 MiB in 2 s is 128.
    const auto speed = [&](double seconds) { return megabytes / seconds; };
    // Compares sizes, not contents, which is enough to notice a download that stopped early.
    const auto same = [&](const fs::path& copy) { return fs::file_size(copy) == sizes.transfer_bytes; };
    Rounds up, down;
    std::vector<double> flushed_down;
    for (int round = 0; round < sizes.rounds; ++round) {
        // A new object each round: rclone skips a copy that the server already holds.
        const auto ours = fmt::format("tavik-{}.bin", round);
        const auto theirs = fmt::format(":s3:main/rclone-{}.bin", round);
        // Uploads come first in each round, because the downloads below fetch the very objects
        // just stored.
        up.add(
            round,
            [&] {
                return speed(seconds_of([&] {
                    approved_tool(driver, bridge, "r2_object_upload",
                                  {{"object_key", ours}, {"file_local_path", payload}});
                }));
            },
            [&] { return speed(seconds_of([&] { rclone(server, payload, theirs); })); });
        down.add(
            round,
            [&] {
                // Removes the last round's copy before the clock starts, so the download writes a
                // new file and a stale one can't pass the size check.
                fs::remove(home / "tavik.out");
                return speed(seconds_of([&] {
                    approved_tool(driver, bridge, "r2_object_download",
                                  {{"object_key", ours}, {"dest_path", home / "tavik.out"}});
                }));
            },
            [&] {
                fs::remove(home / "rclone.out");
                // Stops before the flush, and this time alone enters the comparison.
                const auto seconds = seconds_of([&] { rclone(server, theirs, home / "rclone.out"); });
                // Tavik's download is on the disk when the call returns; rclone leaves its file to be written back.
                const auto flush = seconds_of([&] {
                    // Opened without truncation, so the flush applies to the data rclone has just
                    // written.
                    const auto copy = test::must(open_file(home / "rclone.out", O_WRONLY));
                    if (fsync(copy.get()) != 0) throw std::runtime_error("fsync failed");
                });
                // Kept apart for the note: 2 s of copying and 0.5 s of flushing count as 2.5 s
                // here.
                flushed_down.push_back(speed(seconds + flush));
                return speed(seconds);
            });
        // Both files are from this round, as each side removed its old one first.
        if (!same(home / "tavik.out") || !same(home / "rclone.out"))
            throw std::runtime_error("a download was cut short");
    }

    // Unit and direction are set before the rounds are reduced, as Rounds::into() reads both.
    const auto figure = [&](std::string what, const Rounds& rounds, std::string note) {
        Figure figure{
            .what = std::move(what),
            .unit = "MiB/s",
            .goal = 0.9,
            .higher_is_better = true,
            .note = fmt::format(
                "yardstick: rclone with one stream, in 16 MiB parts and without its whole-file MD5, beside each round{}",
                note)};
        rounds.into(figure);
        return figure;
    };
    // The flushed speed is a median of its own and doesn't change the yardstick.
    return {figure(fmt::format("{:.0f} MiB to the S3 server", megabytes), up, ""),
            figure(fmt::format("{:.0f} MiB from the S3 server", megabytes), down,
                   fmt::format("; rclone with its file then flushed to the disk: {:.1f} MiB/s", median(flushed_down)))};
}

}  // namespace tavik::bench
