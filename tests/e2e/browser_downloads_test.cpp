// Downloads of real pages in the whole program, through an environment's own listener and exit: their progress, a
// pause and its resume by a ranged request, a cancel, and what may be opened.

#include <gmock/gmock.h>

#include "e2e/browser_pages.h"

namespace tavik::test {
namespace {

using testing::HasSubstr;

constexpr size_t file_size = 1 << 20;
/// Where the first answer stalls, so that the download is caught midway.
constexpr size_t stall_at = 300'000;

std::string file_bytes() {
    std::string bytes(file_size, 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 251);
    return bytes;
}

/// The exit of the environment: it answers for every host. The page sets a cookie; each file is an attachment whose
/// first answer stalls when asked to, and whose ranges are served.
class Exit {
public:
    explicit Exit(std::string body) : body_(std::move(body)) {
        // The route added last wins.
        server.on("GET", "/*", [this](const ReceivedRequest& request) { return serve(request); });
        server.on("GET", "/",
                  Reply{.body = "<!doctype html><title>files</title><p>files</p>",
                        .headers = {{"Content-Type", "text/html"}, {"Set-Cookie", "sid=xyz; Path=/"}}});
    }

    HttpServer server;

private:
    Reply serve(const ReceivedRequest& request) const {
        const auto name = request.path.substr(1);
        const auto& body = name == "large.bin"      ? large_
                           : name.ends_with(".bin") ? body_
                           : name.ends_with(".sh")  ? script_
                                                    : notes_;
        net::Headers headers{{"Content-Type", "application/octet-stream"}, {"ETag", "\"one\""}};
        // A page can't show what comes as bytes of no kind: it is downloaded, named or not.
        if (name == "large.bin") headers.emplace_back("Accept-Ranges", "bytes");
        if (!name.ends_with(".raw"))
            headers.emplace_back("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
        if (const auto range = request.header("Range")) {
            const auto start = std::stoul(range->substr(std::string_view("bytes=").size()));
            headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", start, body.size() - 1, body.size()));
            return {.status = 206, .body = body.substr(start), .headers = headers};
        }
        const Reply whole{.body = body, .headers = headers};
        return name.starts_with("stall") ? whole.stalled_after(stall_at) : whole;
    }

    const std::string body_;
    const std::string large_ = std::string(32 << 20, 'L') + body_;
    const std::string script_ = "#!/bin/sh\necho hi\n";
    const std::string notes_ = "notes\n";

public:
    const std::string& large() const { return large_; }
};

/// Made before the program, whose environment goes out through it.
struct ExitOfFiles {
    const std::string body = file_bytes();
    Exit exit{body};
};

class BrowserDownloads : protected ExitOfFiles, public BrowserPages {
protected:
    void SetUp() override {
        BrowserPages::SetUp();
        if (IsSkipped()) return;
        const auto env = save_env("files", exit.server, {{"tz", "UTC"}, {"lang", "en-US"}});
        driver->call("browser_env_switch", {{"id", env}});
        tab = driver->call("browser_tab_new", {{"url", "http://files.test/"}});
        ASSERT_TRUE(eventually([&] {
            return answer_of(tab, "location.href + ' ' + document.readyState") == "http://files.test/ complete";
        }));
    }

    void TearDown() override {
        if (!HasFailure() || !driver) return;
        tell_what_happened("download");
        for (const auto& line : exit.server.request_lines()) std::cerr << "exit: " << line << "\n";
        std::cerr << "eval: " << dump_json(answer_of(tab, "location.href")) << "\n";
    }

    /// The page asks for the file; the download's first record.
    Json begin(const std::string& name) const {
        answer_of(tab, fmt::format("location.href = '/{}'; ''", name));
        return driver->await([&](const Json& message) {
            return message.value("event", "") == "browser://downloads" && message["payload"]["items"].size() == 1 &&
                   message["payload"]["items"][0]["name"] == name;
        })["payload"]["items"][0];
    }
    /// The first announcement of the download that satisfies `wanted`.
    Json await_item(uint64_t id, const std::function<bool(const Json&)>& wanted) const {
        return driver->await([&](const Json& message) {
            if (message.value("event", "") != "browser://downloads") return false;
            for (const auto& item : message["payload"]["items"]) {
                if (item["id"] == id && wanted(item)) return true;
            }
            return false;
        })["payload"]["items"][0];
    }
    Json listed(uint64_t id) const {
        for (const auto& item : driver->call("browser_downloads_list")) {
            if (item["id"] == id) return item;
        }
        return nullptr;
    }

    uint64_t tab = 0;
};

TEST_F(BrowserDownloads, APausedDownloadResumesWithARangeForTheMissingBytesThroughTheSameExit) {
    const auto started = begin("stall.bin");
    const uint64_t id = started["id"];
    EXPECT_EQ(started["state"], "downloading");
    EXPECT_EQ(started["tab_id"], tab);
    EXPECT_EQ(started["path"], (home / "Downloads" / "stall.bin").string());
    const auto stalled = await_item(id, [](const Json& item) { return item["received"] == stall_at; });
    EXPECT_EQ(stalled["total"], file_size);

    driver->call("browser_download_pause", {{"id", id}});
    const auto paused = listed(id);
    EXPECT_EQ(paused["state"], "paused");
    EXPECT_EQ(paused["received"], stall_at);
    EXPECT_TRUE(paused["can_resume"]);

    driver->call("browser_download_resume", {{"id", id}});
    ASSERT_TRUE(eventually([&] { return listed(id)["state"] == "completed"; })) << listed(id).dump();
    EXPECT_EQ(read_file(home / "Downloads" / "stall.bin").value_or(""), body);
    const auto asked = exit.server.requests_for("http://files.test/stall.bin");
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked[0].header("Range"), std::nullopt);
    EXPECT_EQ(asked[1].header("Range"), fmt::format("bytes={}-", stall_at));
    EXPECT_EQ(asked[1].header("If-Range"), "\"one\"");
    EXPECT_EQ(asked[1].header("Cookie"), "sid=xyz");
    EXPECT_EQ(listed(id)["received"], file_size);
    EXPECT_FALSE(path_exists(home / "Downloads" / "stall.bin.part"));
    EXPECT_EQ(driver->quit(), 0);
}

TEST_F(BrowserDownloads, ADownloadOutlivesTheTabThatBeganIt) {
    const uint64_t id = begin("stall-closed.bin")["id"];
    await_item(id, [](const Json& item) { return item["received"] == stall_at; });
    driver->call("browser_tab_close", {{"id", tab}});
    driver->call("browser_download_pause", {{"id", id}});
    driver->call("browser_download_resume", {{"id", id}});
    ASSERT_TRUE(eventually([&] { return listed(id)["state"] == "completed"; })) << listed(id).dump();
    EXPECT_EQ(read_file(home / "Downloads" / "stall-closed.bin").value_or(""), body);
    EXPECT_EQ(driver->quit(), 0);
}

TEST_F(BrowserDownloads, ALargeFileThatServesRangesIsFetchedByOurOwnRequestInTheEnginesPlace) {
    const uint64_t id = begin("large.bin")["id"];
    await_item(id, [](const Json& item) { return item["state"] != "downloading"; });
    EXPECT_EQ(listed(id)["state"], "completed");
    EXPECT_EQ(listed(id)["received"], exit.large().size());
    EXPECT_EQ(read_file(home / "Downloads" / "large.bin").value_or("") == exit.large(), true);
    EXPECT_EQ(list_folder(home / "Downloads").value(), std::vector<fs::path>{home / "Downloads" / "large.bin"});
    // The engine's request is let go once its answer has shown the file; ours, with the page's cookies, takes it.
    const auto asked = exit.server.requests_for("http://files.test/large.bin");
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked[1].header("Range"), std::nullopt);
    EXPECT_EQ(asked[1].header("Cookie"), "sid=xyz");
    EXPECT_EQ(driver->quit(), 0);
}

TEST_F(BrowserDownloads, ACancelledDownloadLeavesNothingAndAFinishedOneOpensUnlessItWouldRun) {
    const uint64_t cancelled = begin("stall-cancel.bin")["id"];
    await_item(cancelled, [](const Json& item) { return item["received"] == stall_at; });
    driver->call("browser_download_cancel", {{"id", cancelled}});
    ASSERT_TRUE(eventually([&] { return listed(cancelled)["state"] == "cancelled"; }));
    ASSERT_TRUE(eventually([&] { return list_folder(home / "Downloads").value().empty(); }));

    const uint64_t script_id = begin("tool.sh")["id"];
    await_item(script_id, [](const Json& item) { return item["state"] == "completed"; });
    EXPECT_THAT(driver->failure("browser_download_open", {{"id", script_id}}),
                HasSubstr("这类文件一点就会运行，请在文件夹里确认来源后再自己打开"));
    const uint64_t unnamed = begin("plain.raw")["id"];
    await_item(unnamed, [](const Json& item) { return item["state"] == "completed"; });
    EXPECT_EQ(read_file(home / "Downloads" / "plain.raw").value_or(""), "notes\n");

    const uint64_t notes = begin("notes.txt")["id"];
    await_item(notes, [](const Json& item) { return item["state"] == "completed"; });
    EXPECT_EQ(read_file(home / "Downloads" / "notes.txt").value_or(""), "notes\n");
    driver->call("browser_download_open", {{"id", notes}});
    driver->call("browser_download_reveal", {{"id", notes}});
    EXPECT_EQ(driver->quit(), 0);
}

}  // namespace
}  // namespace tavik::test
