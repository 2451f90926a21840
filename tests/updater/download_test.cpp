/*
 * Runs the updater against local HTTP servers and checks how it fetches, resumes, verifies, pauses
 * and cancels a package, and which state it reports meanwhile. A test sets the server's answers,
 * opens the rig, lets a check find the new version and waits for the phase it expects. The proof
 * then lies in the cached files, the requests the server recorded and the waits the rig noted.
 * Answers have to be in place before `check(true, ...)`, which goes on to download by itself;
 * after `check(false, ...)` the download needs a `start()`.
 */
#include <future>

#include "support/endless_server.h"
#include "support/proxy_servers.h"
#include "test_updater.h"

namespace tavik::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using updater::UpdatePhase;

class Download : public testing::Test {
protected:
    Download() {
        package = package_bytes(rig.home, "1.2.0");
        // Signs a file with the very bytes of `package`. The file stays in the home, where a test
        // can sign it again with another key.
        signature = keys.sign(rig.home.write("signed.tar", package));
    }

    /// The manifest on the first endpoint, naming `path` for the package.
    void publish(std::string_view path, const std::vector<std::string>& mirrors = {}) {
        // `signature` is read at this moment, so a test that wants another has to assign it first.
        // The updater tries `path`, then the mirrors, then the copies beside the R2 and Gitee
        // manifests, which this server sees under /r2/v1.2.0 and /gitee/v1.2.0.
        server.on("GET", "/r2/latest.json", Reply::json(rig.manifest("1.2.0", path, signature, mirrors)));
    }

    size_t requests_for(std::string_view path) const {
        size_t count = 0;
        for (const auto& request : server.requests()) count += request.path == path;
        return count;
    }

    /// As an earlier run leaves them.
    void keep_part(size_t bytes) const {
        rig.home.write("cache/updates/tavik.tar.part", package.substr(0, bytes));
        // The side file gives the package's total size but no tag.
        rig.home.write("cache/updates/tavik.tar.part.meta", Json{{"total", package.size()}}.dump());
    }

    /// Once the download has failed: why its first source was given up.
    std::string first_failure() {
        const auto failed = rig.settle(UpdatePhase::Error);
        // Empty when the download failed without blaming a source, as it does when the disk
        // refuses the part.
        return failed.failures.empty() ? "" : failed.failures.front().reason;
    }

    std::vector<std::string> cached() const {
        std::vector<std::string> names;
        // With an error code the iterator does not throw for a missing folder but starts at its
        // end, so no folder reads as no files.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(rig.home / "cache/updates", ignored)) {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order matters: `rig` is built from the server and the key, and is destroyed before them.
    HttpServer server;
    Keys keys;
    UpdaterRig rig{server, keys.public_key()};
    std::string package;
    std::string signature;
};

TEST_F(Download, FetchesFromNginxVerifiesAndAnnouncesEachPhase) {
    const TempHome mirror;
    mirror.write("v1.2.0/tavik.tar", package);
    const FileServer nginx(mirror.path());
    server.on(
        "GET", "/r2/latest.json",
        Reply::json(rig.manifest("1.2.0", "/missing/v1.2.0/tavik.tar", signature, {nginx.url("/v1.2.0/tavik.tar")})));
    server.on("GET", "/missing/*", Reply{.status = 404, .body = "no such file"});
    rig.open();

    const auto checked = must(rig.updater->check(true, {}));
    EXPECT_EQ(checked.version, "1.2.0");
    const auto ready = rig.settle(UpdatePhase::Ready);
    EXPECT_EQ(ready.downloaded, package.size());
    EXPECT_EQ(ready.total, package.size());
    // Counted from 0: the missing first source was index 0, the nginx mirror is 1.
    EXPECT_EQ(ready.source_index, 1u);
    EXPECT_EQ(ready.notice, std::nullopt);
    // Neither the part nor its side file is left beside the finished package.
    EXPECT_THAT(cached(), ElementsAre("meta.json", "tavik.tar"));
    EXPECT_EQ(rig.home.read("cache/updates/tavik.tar"), package);

    auto phases = rig.phases();
    // A phase can be announced several times in a row while bytes come in. Only neighbours are
    // merged, so a step back to an earlier phase would still show.
    phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
    EXPECT_THAT(phases, ElementsAre(UpdatePhase::Checking, UpdatePhase::Available, UpdatePhase::Downloading,
                                    UpdatePhase::Verifying, UpdatePhase::Ready));
}

TEST_F(Download, ResumesABreakWithARangeRequest) {
    publish("/pkg/v1.2.0/tavik.tar");
    std::atomic<int> asked = 0;
    server.on("GET", "/pkg/v1.2.0/tavik.tar", [&](const ReceivedRequest& request) {
        // The first answer breaks off after a third; later ones honour the range they are asked
        // for.
        if (asked++ == 0) return Reply{.body = package}.cut_after(package.size() / 3);
        return ranged(package, request);
    });
    rig.open();
    must(rig.updater->check(true, {}));
    rig.settle(UpdatePhase::Ready);
    EXPECT_EQ(rig.home.read("cache/updates/tavik.tar"), package);
    // Offsets start at 0, so the number of bytes kept is also the first byte still wanted: of 300
    // bytes a third is 0 to 99, and the request says `bytes=100-`.
    EXPECT_EQ(server.last_request().header("range"), fmt::format("bytes={}-", package.size() / 3));
}

TEST_F(Download, NeverAppendsARangeThatStartsElsewhere) {
    publish("/pkg/v1.2.0/tavik.tar");
    std::atomic<int> asked = 0;
    server.on("GET", "/pkg/v1.2.0/tavik.tar", [&](const ReceivedRequest&) {
        switch (asked++) {
            case 0:
                return Reply{.body = package}.cut_after(package.size() / 3);
            case 1:
                // A 206 whose range starts at 0 although the request asked for the bytes after the
                // first third. Appended to the part, it would make a file a third too long.
                return Reply{
                    .status = 206,
                    .body = package,
                    .headers = {{"Content-Range", fmt::format("bytes 0-{}/{}", package.size() - 1, package.size())}}};
            default:
                return Reply{.body = package};
        }
    });
    rig.open();
    must(rig.updater->check(true, {}));
    rig.settle(UpdatePhase::Ready);
    EXPECT_EQ(rig.home.read("cache/updates/tavik.tar"), package);
    // No range in the last request: the updater went back to fetching the file from its start.
    EXPECT_EQ(server.last_request().header("range"), std::nullopt);
}

TEST_F(Download, LeavesAMirrorThatIgnoresTheRangeAndBreaksOffAtTheSamePlace) {
    const TempHome mirror;
    mirror.write("v1.2.0/tavik.tar", package);
    const FileServer nginx(mirror.path());
    publish("/pkg/v1.2.0/tavik.tar", {nginx.url("/v1.2.0/tavik.tar")});
    // One fixed answer to every request: it starts at byte 0 even when a range is asked for, and
    // ends after the same 1000 bytes, so no attempt after the first gets past what is already
    // kept.
    server.on("GET", "/pkg/v1.2.0/tavik.tar", Reply{.body = package}.cut_after(1000));
    rig.open();
    must(rig.updater->check(true, {}));
    const auto ready = rig.settle(UpdatePhase::Ready);
    // Its first attempt brought bytes; three that brought none after it give the mirror up, and the next one
    // continues the bytes kept.
    EXPECT_EQ(requests_for("/pkg/v1.2.0/tavik.tar"), 4u);
    EXPECT_EQ(ready.notice, std::nullopt);
    EXPECT_EQ(rig.home.read("cache/updates/tavik.tar"), package);
}

TEST_F(Download, TakesTheWholeNewFileFromAMirrorWhoseFileChangedBetweenTwoRanges) {
    publish("/pkg/v1.2.0/tavik.tar");
    const auto older = package_bytes(rig.home, "1.1.9");
    std::atomic<int> asked = 0;
    server.on("GET", "/pkg/v1.2.0/tavik.tar", [&](const ReceivedRequest& request) {
        // Half of the older package arrives under the tag "old". The next request sends that tag
        // as If-Range; the server's tag is "new" by then, so it answers with the whole new file.
        // The updater has to start over with it, since the new bytes do not belong behind the
        // older half.
        if (asked++ == 0) return Reply{.body = older, .headers = {{"ETag", "\"old\""}}}.cut_after(older.size() / 2);
        // A server answers a range only while the tag it was given still holds.
        auto reply = request.header("if-range") == "\"new\"" ? ranged(package, request) : Reply{.body = package};
        reply.headers.emplace_back("ETag", "\"new\"");
        return reply;
    });
    rig.open();
    must(rig.updater->check(true, {}));
    rig.settle(UpdatePhase::Ready);
    EXPECT_EQ(rig.home.read("cache/updates/tavik.tar"), package);
    EXPECT_EQ(server.last_request().header("if-range"), "\"old\"");
}

TEST_F(Download, ContinuesOnTheNextMirrorWhatTheFirstBrokeOff) {
    publish("/pkg/v1.2.0/tavik.tar");
    const auto cut = package.size() / 3;
    server.on("GET", "/pkg/v1.2.0/tavik.tar", Reply{.body = package, .headers = {{"ETag", "\"r2\""}}}.cut_after(cut));
    server.on("GET", "/r2/v1.2.0/tavik.tar", [&](const ReceivedRequest& request) {
        // Serves the same package under another tag, so the third kept from the first mirror and
        // the rest from this one make up one whole file.
        auto reply = ranged(package, request);
        reply.headers.emplace_back("ETag", "\"other\"");
        return reply;
    });
    rig.open();
    must(rig.updater->check(true, {}));
    const auto ready = rig.settle(UpdatePhase::Ready);
    EXPECT_EQ(rig.home.read("cache/updates/tavik.tar"), package);
    const auto& last = server.last_request();
    EXPECT_EQ(last.path, "/r2/v1.2.0/tavik.tar");
    EXPECT_EQ(last.header("range"), fmt::format("bytes={}-", cut));
    // The first mirror's tag means nothing to the second.
    EXPECT_EQ(last.header("if-range"), std::nullopt);
    EXPECT_EQ(requests_for("/r2/v1.2.0/tavik.tar"), 1u);
    // A copy beside an endpoint's manifest goes by that endpoint's name.
    EXPECT_EQ(ready.source, "R2");
}

TEST_F(Download, SwitchesSourcesAndSaysSoWhileTheNextOneRuns) {
    publish("/gone/v1.2.0/tavik.tar");
    server.on("GET", "/gone/*", Reply{.status = 404, .body = "[session-9] 没有这个对象"});
    // Holds Gitee's answer back until the test has read the state; without it the download could
    // be over before the notice is seen.
    std::promise<void> release;
    auto released = release.get_future().share();
    server.on("GET", "/gitee/v1.2.0/tavik.tar", [&](const ReceivedRequest& request) {
        released.wait();
        return ranged(package, request);
    });
    rig.open();
    must(rig.updater->check(true, {}));
    ASSERT_TRUE(eventually([&] { return rig.updater->state().source == "Gitee"; }, 30s));
    const auto switching = rig.updater->state();
    // Index 2, since R2's own copy at index 1 was passed over too: the server has no answer set
    // for it. The notice names the source just left, and 0.0 MB because no source had delivered a
    // byte.
    EXPECT_EQ(switching.source_index, 2u);
    EXPECT_EQ(switching.notice, "R2 连接中断，已切换到 Gitee 继续下载（已保留 0.0 MB）");
    release.set_value();
    rig.settle(UpdatePhase::Ready);
    // A 404 ends a source at the first answer, without another try.
    EXPECT_EQ(requests_for("/gone/v1.2.0/tavik.tar"), 1u);
}

TEST_F(Download, ReportsEverySourceThatFailedWhenNoneDelivers) {
    // The temporary server is gone at the end of this statement, so nothing listens at its address
    // any more.
    const auto closed = HttpServer().url("/v1.2.0/tavik.tar");
    publish("/gone/v1.2.0/tavik.tar", {closed});
    server.on("GET", "/gone/*", Reply{.status = 410});
    server.on("GET", "/r2/v1.2.0/*", Reply{.status = 503, .body = "busy"});
    server.on("GET", "/gitee/v1.2.0/*", Reply{.status = 403, .body = "<html>"});
    rig.open();
    must(rig.updater->check(true, {}));
    const auto failed = rig.settle(UpdatePhase::Error);
    EXPECT_EQ(failed.error, "所有下载源都失败了");
    // Sources the manifest names appear by host and port, endpoint copies by name. A short plain
    // body such as `busy` is added to the reason, the HTML one is not.
    EXPECT_THAT(failed.failures,
                ElementsAre(updater::SourceFailure{"127.0.0.1:" + std::to_string(server.port()), "HTTP 410 Gone"},
                            testing::Field(&updater::SourceFailure::reason, StartsWith("连接失败：")),
                            updater::SourceFailure{"R2", "HTTP 503 Service Unavailable：busy"},
                            updater::SourceFailure{"Gitee", "HTTP 403 Forbidden"}));
    // A 503 may pass, so the source is given up only after the third answer in a row that brings
    // nothing.
    EXPECT_EQ(requests_for("/r2/v1.2.0/tavik.tar"), 3u);

    // The same version again keeps what the failure showed.
    const auto again = must(rig.updater->check(false, {}));
    EXPECT_EQ(again.phase, UpdatePhase::Error);
    EXPECT_EQ(again.failures, failed.failures);
    // The second check did fetch the manifest again; finding the same version, it left the failure
    // standing.
    EXPECT_EQ(requests_for("/r2/latest.json"), 2u);
}

TEST_F(Download, TriesASourceEveryTwoSecondsForAsLongAsItKeepsDelivering) {
    publish("/pkg/v1.2.0/tavik.tar");
    // More cuts than the three fruitless attempts that end a source, so the download can finish
    // only if an attempt that brings bytes does not count against it.
    constexpr size_t cuts = 6;
    // Six cuts and a last answer share the package. With 703 bytes the step is 100: six attempts
    // bring 600, and the seventh the remaining 103.
    const auto step = package.size() / (cuts + 1);
    std::atomic<size_t> asked = 0;
    server.on("GET", "/pkg/v1.2.0/tavik.tar", [&](const ReceivedRequest& request) {
        const auto number = asked++;
        const auto reply = ranged(package, request);
        return number < cuts ? reply.cut_after(step) : reply;
    });
    rig.open();
    must(rig.updater->check(true, {}));
    rig.settle(UpdatePhase::Ready);
    EXPECT_EQ(rig.home.read("cache/updates/tavik.tar"), package);
    EXPECT_EQ(requests_for("/pkg/v1.2.0/tavik.tar"), cuts + 1);
    // The wait stays at two seconds after each cut and does not grow.
    EXPECT_EQ(rig.waits(), std::vector<Duration>(cuts, 2s));
    fmt::print("{} cuts, each followed by a wait of {} ms and a range request\n", cuts, rig.waits().front().count());
}

TEST_F(Download, ShowsWhatABrokenAttemptKeptAndPausesDuringTheWaitWithoutAskingAgain) {
    publish("/pkg/v1.2.0/tavik.tar");
    const auto cut = package.size() / 3;
    std::atomic<int> asked = 0;
    server.on("GET", "/pkg/v1.2.0/tavik.tar", [&](const ReceivedRequest& request) {
        if (asked++ == 0) return Reply{.body = package}.cut_after(cut);
        return ranged(package, request);
    });
    // Keeps the updater inside the wait that follows the broken attempt, so that the pause below
    // falls into that wait.
    rig.hold_waits = true;
    rig.open();
    must(rig.updater->check(true, {}));
    // A noted wait shows that the first attempt is over.
    ASSERT_TRUE(eventually([&] { return !rig.waits().empty(); }, 10s));
    // The clock stands still: only the attempt's end can have shown the bytes.
    EXPECT_EQ(rig.updater->state().downloaded, cut);

    rig.updater->pause();
    const auto paused = rig.settle(UpdatePhase::Paused);
    EXPECT_EQ(paused.downloaded, cut);
    // Still the one request from before: the pause ended the wait without starting the attempt
    // that would have followed it.
    EXPECT_EQ(requests_for("/pkg/v1.2.0/tavik.tar"), 1u);

    rig.hold_waits = false;
    must(rig.updater->start());
    rig.settle(UpdatePhase::Ready);
    // The start after the pause goes on from the bytes kept instead of from zero.
    EXPECT_EQ(server.last_request().header("range"), fmt::format("bytes={}-", cut));
    EXPECT_EQ(rig.home.read("cache/updates/tavik.tar"), package);
}

TEST_F(Download, SaysThatABodyEndedShortWithWhatCameAndWhatWasAnnounced) {
    publish("/pkg/v1.2.0/tavik.tar");
    const auto cut = package.size() / 4;
    // The first request has no range and gets a quarter of the package. From then on each request
    // has one and gets a head without a body.
    server.on("GET", "/pkg/v1.2.0/tavik.tar", [&](const ReceivedRequest& request) {
        // The head announces the whole rest; the connection closes before any more of it.
        return ranged(package, request).cut_after(request.header("range") ? 0 : cut);
    });
    rig.open();
    must(rig.updater->check(true, {}));
    const auto reason = first_failure();
    // Both numbers count from the start of the package, not within the last answer: with 400 bytes
    // it reads 100 / 400, although the last answer brought none.
    EXPECT_EQ(reason, fmt::format("下载不完整（{} / {} 字节）", cut, package.size()));
    // The first attempt brought bytes; the three after it brought none.
    EXPECT_EQ(requests_for("/pkg/v1.2.0/tavik.tar"), 4u);
    // Four attempts, three waits: after the last one the source is given up at once.
    EXPECT_EQ(rig.waits(), std::vector<Duration>(3, 2s));
    fmt::print("{}\n", reason);
}

TEST_F(Download, FetchesTheWholePackageAgainTwoSecondsAfterItsRangeIsRefusedEvenAtTheLastChance) {
    publish("/pkg/v1.2.0/tavik.tar");
    keep_part(100);
    // Twice busy and then a refused range: the third setback in a row that brings nothing.
    server.script("GET", "/pkg/v1.2.0/tavik.tar",
                  {Reply{.status = 503}, Reply{.status = 503}, Reply{.status = 416}, Reply{.body = package}});
    rig.open();
    must(rig.updater->check(true, {}));
    const auto ready = rig.settle(UpdatePhase::Ready);
    // Still the first source: a refused range earns one more request even as the third setback in
    // a row.
    EXPECT_EQ(ready.source_index, 0u);
    EXPECT_EQ(rig.home.read("cache/updates/tavik.tar"), package);
    const auto asked = server.requests_for("/pkg/v1.2.0/tavik.tar");
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[2].header("range"), "bytes=100-");
    // After the 416 the updater asks for the whole file, no longer for what follows its 100 bytes.
    EXPECT_EQ(asked[3].header("range"), std::nullopt);
    EXPECT_EQ(rig.waits(), std::vector<Duration>(3, 2s));
}

TEST_F(Download, GivesUpASourceThatRefusesEveryRangeAndBreaksOffEveryWholeAnswerAtTheSamePlace) {
    publish("/gone/v1.2.0/tavik.tar");
    keep_part(100);
    const auto half = package.size() / 2;
    // Requests take turns. The first asks from byte 100 on and is refused, the second asks for the
    // whole file and gets half, the third asks for the second half and is refused, and so on up to
    // the sixth, which ends at the same place again.
    server.on("GET", "/gone/*", [&](const ReceivedRequest& request) {
        if (request.header("range")) return Reply{.status = 416};
        return Reply{.body = package}.cut_after(half);
    });
    rig.open();
    must(rig.updater->check(true, {}));
    EXPECT_EQ(first_failure(), fmt::format("下载不完整（{} / {} 字节）", half, package.size()));
    // Only the first half brought bytes; each refused range is followed by the whole file once more.
    EXPECT_EQ(requests_for("/gone/v1.2.0/tavik.tar"), 6u);
}

TEST_F(Download, ShowsWhatCameBeforeASilenceAndTriesAgainAfterThirtySecondsOfIt) {
    publish("/pkg/v1.2.0/tavik.tar");
    const auto cut = package.size() / 4;
    std::atomic<int> asked = 0;
    server.on("GET", "/pkg/v1.2.0/tavik.tar", [&](const ReceivedRequest&) {
        // The whole file each time, under a tag of its own, then silence: the first answer brings a quarter first.
        const auto number = asked++;
        // The changing tag means that the part's tag no longer fits at the next request, so a
        // whole file is the proper answer to a range.
        const Reply reply{.body = package, .headers = {{"ETag", fmt::format("\"{}\"", number)}}};
        return reply.stalled_after(number == 0 ? cut : 0);
    });
    rig.open();
    must(rig.updater->check(true, {}));
    const auto part = rig.home / "cache/updates/tavik.tar.part";
    // Looks at the disk first: the rig's clock stands still, so the state need not show these
    // bytes yet, and moving the clock before they came would prove nothing.
    ASSERT_TRUE(eventually([&] { return is_file(part) && fs::file_size(part) == cut; }, 10s));
    constexpr auto cadence = 250ms;
    constexpr auto silence = 30s;
    rig.clock.advance(cadence);
    EXPECT_TRUE(eventually([&] { return rig.updater->state().downloaded == cut; }, 10s))
        << "shows " << rig.updater->state().downloaded << " of the " << cut << " bytes kept";

    // With the 250 ms already passed this makes exactly 30 s: 29,750 + 250.
    rig.clock.advance(silence - cadence);
    EXPECT_TRUE(eventually([&] { return requests_for("/pkg/v1.2.0/tavik.tar") == 2; }, 10s))
        << "still in the first attempt after 30 s of silence";
    fmt::print("{} of {} bytes shown {} ms after they came; the silence ended the attempt at {} ms\n", cut, cut,
               cadence.count(), Duration(silence).count());
    EXPECT_EQ(server.last_request().header("range"), fmt::format("bytes={}-", cut));

    // Three silences that bring nothing give the source up. Each answer's tag in the part's side file shows that its
    // head has come, so that the silence is counted from there.
    for (int number = 1; number <= 3; ++number) {
        // An ETag includes its own quotation marks, which JSON escapes: for 1 the side file holds
        // `"etag":"\"1\""`.
        const auto tag = fmt::format(R"("etag":"\"{}\"")", number);
        ASSERT_TRUE(eventually(
            [&] { return read_file(part.native() + ".meta").value_or("").find(tag) != std::string::npos; }, 10s))
            << "no answer " << number;
        rig.clock.advance(silence);
    }
    EXPECT_EQ(first_failure(), "超过 30 秒没收到数据");
    // One attempt that brought a quarter and three that brought nothing.
    EXPECT_EQ(requests_for("/pkg/v1.2.0/tavik.tar"), 4u);
}

TEST_F(Download, StopsAtOnceWhenThePackageCantBeWrittenWhereverItComesFrom) {
    publish("/gone/v1.2.0/tavik.tar");
    server.on("GET", "/gone/*", Reply{.body = package});
    // A folder in the part's place: no source can mend what stands on this disk.
    fs::create_directories(rig.home / "cache/updates/tavik.tar.part");
    rig.open();
    must(rig.updater->check(true, {}));
    const auto failed = rig.settle(UpdatePhase::Error);
    EXPECT_THAT(failed.error.value_or(""), StartsWith("无法写入更新包："));
    // The failure lies with this disk, so no source is blamed for it, and the next line shows that
    // the endpoint copies were not asked.
    EXPECT_THAT(failed.failures, ElementsAre());
    EXPECT_EQ(requests_for("/r2/v1.2.0/tavik.tar") + requests_for("/gitee/v1.2.0/tavik.tar"), 0u);
}

TEST_F(Download, GivesUpAMirrorThatSendsMoreThanAnyPackage) {
    // 4 × 1,048,576 bytes, which the message below gives as 4.0 MB.
    rig.max_package_bytes = 4 << 20;
    // The header given here names no length, so the excess shows only by counting what arrives. In
    // pieces of 64 KiB the ceiling is reached after 64 of them.
    EndlessServer endless("Content-Type: application/octet-stream\r\n",
                          [](uint64_t) { return std::string(64 << 10, 'z'); });
    publish("/gone/v1.2.0/tavik.tar", {endless.url("/v1.2.0/tavik.tar")});
    server.on("GET", "/gone/*", Reply{.status = 410});
    // The endpoint copies announce more than the ceiling, and are refused before their bodies.
    server.on("GET", "/r2/v1.2.0/*", Reply{.body = "x", .headers = {{"Content-Length", "99999999999"}}}.cut_after(1));
    server.on("GET", "/gitee/v1.2.0/*", Reply{.status = 404});
    rig.open();
    must(rig.updater->check(true, {}));
    const auto failed = rig.settle(UpdatePhase::Error);
    const auto too_large = "更新包超过 4.0 MB 的上限，已放弃这个下载源";
    EXPECT_THAT(failed.failures,
                ElementsAre(testing::Field(&updater::SourceFailure::reason, "HTTP 410 Gone"),
                            updater::SourceFailure{"127.0.0.1:" + std::to_string(endless.port()), too_large},
                            updater::SourceFailure{"R2", too_large},
                            testing::Field(&updater::SourceFailure::reason, "HTTP 404 Not Found")));
    EXPECT_EQ(endless.requests(), 1u) << "given up at once, not tried again";
    // What had been written before the ceiling was reached is deleted as well.
    EXPECT_THAT(cached(), ElementsAre());
}

TEST_F(Download, DeletesAPackageWhoseSignatureFails) {
    auto flipped = package;
    // Flips a single bit and leaves the length as it was, so the size gives nothing away and the
    // signature check has to find it.
    flipped[flipped.size() / 2] ^= 0x20;
    publish("/pkg/v1.2.0/tavik.tar");
    server.on("GET", "/pkg/v1.2.0/tavik.tar", Reply{.body = flipped});
    rig.open();
    must(rig.updater->check(true, {}));
    const auto failed = rig.settle(UpdatePhase::Error);
    EXPECT_THAT(failed.error.value_or(""), StartsWith("更新包签名校验失败，已删除，请重新下载：签名不匹配："));
    // The count goes back to zero along with the deleted file, and the install below is refused as
    // if nothing had been fetched.
    EXPECT_EQ(failed.downloaded, 0u);
    EXPECT_THAT(cached(), ElementsAre());
    EXPECT_THAT(rig.updater->install().error().text, "更新包还没下载完成");
}

TEST_F(Download, RefusesAPackageSignedWithAnotherKey) {
    const Keys stranger;
    // Signs the same bytes the fixture signed, so that only the key differs. It has to come before
    // `publish`, which puts the signature into the manifest.
    signature = stranger.sign(rig.home / "signed.tar");
    publish("/pkg/v1.2.0/tavik.tar");
    server.on("GET", "/pkg/v1.2.0/tavik.tar", Reply{.body = package});
    rig.open();
    must(rig.updater->check(true, {}));
    EXPECT_THAT(rig.settle(UpdatePhase::Error).error.value_or(""), HasSubstr("签名不匹配：签名所用密钥"));
    EXPECT_THAT(cached(), ElementsAre());
}

TEST_F(Download, TakesOverAVerifiedPackageAfterARestart) {
    publish("/pkg/v1.2.0/tavik.tar");
    server.on("GET", "/pkg/v1.2.0/tavik.tar", Reply{.body = package});
    rig.open();
    must(rig.updater->check(true, {}));
    rig.settle(UpdatePhase::Ready);

    // Opening the rig again stands for a restart of the program; the cache folder stays as the
    // first run left it.
    rig.open();
    const auto restored = must(rig.updater->check(true, {}));
    EXPECT_EQ(restored.phase, UpdatePhase::Ready);
    EXPECT_TRUE(restored.restored);
    EXPECT_EQ(restored.total, package.size());
    // One request over both runs: the package was taken from the cache and not fetched a second
    // time.
    EXPECT_EQ(requests_for("/pkg/v1.2.0/tavik.tar"), 1u);
}

TEST_F(Download, FindsNothingInAManifestOfAnOlderVersion) {
    // The first endpoint fails, so the answer has to come from the second one's manifest, whose
    // version is too old to offer.
    server.on("GET", "/r2/latest.json", Reply{.status = 500});
    server.on("GET", "/gitee/latest.json", Reply::json(rig.manifest("0.9.0", "/pkg/v0.9.0/tavik.tar", signature)));
    rig.open();
    auto idle = must(rig.updater->check(true, {}));
    EXPECT_TRUE(idle.checked_at);
    // The time of the check is the one field that may differ. With it cleared, the state must
    // equal a fresh one: neither the failed endpoint nor the older version leaves a trace.
    idle.checked_at = std::nullopt;
    EXPECT_EQ(idle, updater::Snapshot());
    EXPECT_EQ(rig.updater->start().error().text, "还没有检查到新版本");
    EXPECT_THAT(rig.phases(), ElementsAre(UpdatePhase::Checking, UpdatePhase::Idle));
}

TEST_F(Download, KeepsWhenItLastCheckedAndWhyThatFailedInWordsAPersonReads) {
    const auto closed = HttpServer().url("/r2");
    // Endpoints are set before `open`, here and again below, so that the updater opened next works
    // with them.
    rig.endpoints = {{"R2", closed}};
    rig.open();
    EXPECT_EQ(rig.updater->state().checked_at, std::nullopt);
    const auto before = rig.clock.unix_millis();
    EXPECT_FALSE(rig.updater->check(false, {}));
    const auto failed = rig.updater->state();
    EXPECT_EQ(failed.phase, UpdatePhase::Idle);
    // A failed check also records its time; were it missing, the 0 put in its place would fall
    // short of `before`.
    EXPECT_GE(failed.checked_at.value_or(0), before);
    EXPECT_THAT(failed.check_error.value_or(""),
                StartsWith("检查更新失败：R2：连不上服务器，请检查网络连接和代理设置后再试（"));

    // Without a value the rig goes back to its usual endpoints on the test's server.
    rig.endpoints = std::nullopt;
    publish("/pkg/v1.2.0/tavik.tar");
    rig.open();
    must(rig.updater->check(false, {}));
    const auto found = rig.updater->state();
    EXPECT_EQ(found.check_error, std::nullopt);
    EXPECT_TRUE(found.checked_at);
}

TEST_F(Download, PausesAtOnceAndResumesWhereItStopped) {
    publish("/pkg/v1.2.0/tavik.tar");
    std::atomic<int> asked = 0;
    server.on("GET", "/pkg/v1.2.0/tavik.tar", [&](const ReceivedRequest& request) {
        // The connection stays open but sends nothing after the first half, so the pause has to
        // break into a download that is waiting for bytes.
        if (asked++ == 0) return Reply{.body = package}.stalled_after(package.size() / 2);
        return ranged(package, request);
    });
    rig.open();
    must(rig.updater->check(true, {}));
    ASSERT_TRUE(eventually([&] { return fs::exists(rig.home / "cache/updates/tavik.tar.part"); }, 30s));
    // Real time, not the rig's clock: the pause must take effect long before the 30 s of silence
    // that would end the attempt anyway.
    const auto asked_at = std::chrono::steady_clock::now();
    rig.updater->pause();
    rig.settle(UpdatePhase::Paused);
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 500ms);
    // A check during a pause returns the paused state and, as the next line shows, does not fetch
    // the manifest again.
    EXPECT_EQ(must(rig.updater->check(true, {})).phase, UpdatePhase::Paused);
    EXPECT_EQ(requests_for("/r2/latest.json"), 1u);

    must(rig.updater->start());
    rig.settle(UpdatePhase::Ready);
    EXPECT_EQ(rig.home.read("cache/updates/tavik.tar"), package);
    // Only the beginning is compared, because the pause may come before the whole half is written,
    // so the offset is not fixed.
    EXPECT_THAT(server.last_request().header("range").value_or(""), StartsWith("bytes="));
}

TEST_F(Download, SaysSoWhenNoTaskTakesTheDownload) {
    publish("/pkg/v1.2.0/tavik.tar");
    rig.open();
    must(rig.updater->check(false, {}));
    // The version is already found, but the pool no longer takes the task that `start()` wants to
    // hand it.
    rig.pool.stop();
    EXPECT_EQ(failure_of(rig.updater->start()), "程序正在退出，下载没有开始");
    const auto state = rig.updater->state();
    // The refusal is also kept in the state and announced as the last phase, so a listener is not
    // left waiting for a download that never began.
    EXPECT_EQ(state.phase, UpdatePhase::Error);
    EXPECT_EQ(state.error, "程序正在退出，下载没有开始");
    EXPECT_EQ(rig.phases().back(), UpdatePhase::Error);
}

TEST_F(Download, CancelDeletesWhatARunningOrPausedDownloadKept) {
    publish("/pkg/v1.2.0/tavik.tar");
    // Stalls after 1000 bytes, so the download is still under way when the pause and the later
    // cancel reach it.
    server.on("GET", "/pkg/v1.2.0/tavik.tar", Reply{.body = package}.stalled_after(1000));
    rig.open();
    must(rig.updater->check(true, {}));
    ASSERT_TRUE(eventually([&] { return fs::exists(rig.home / "cache/updates/tavik.tar.part"); }, 30s));
    rig.updater->pause();
    rig.settle(UpdatePhase::Paused);
    EXPECT_EQ(rig.updater->cancel().phase, UpdatePhase::Available);
    EXPECT_THAT(cached(), ElementsAre());
    // Cancelling again with nothing left to delete changes nothing; the version found stays on
    // offer.
    EXPECT_EQ(rig.updater->cancel().phase, UpdatePhase::Available);

    must(rig.updater->start());
    ASSERT_TRUE(eventually([&] { return fs::exists(rig.home / "cache/updates/tavik.tar.part"); }, 30s));
    rig.updater->cancel();
    // This cancel meets a running download, so the test waits for the phase instead of relying on
    // what `cancel()` returned.
    const auto cancelled = rig.settle(UpdatePhase::Available);
    EXPECT_EQ(cancelled.downloaded, 0u);
    EXPECT_EQ(cancelled.source, std::nullopt);
    EXPECT_THAT(cached(), ElementsAre());
}

}  // namespace
}  // namespace tavik::test
