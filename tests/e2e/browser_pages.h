#pragma once

// The whole program on a real screen, for tests of what the browser's pages send, keep and show.

#include <gtest/gtest.h>

#include "support/driver.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/virtual_screen.h"

namespace tavik::test {

class BrowserPages : public testing::Test {
protected:
    void SetUp() override { driver.emplace(home, std::vector<std::string>{"--windows"}, screen.environment()); }

    /// A saved environment whose fixed exit is that HTTP proxy.
    std::string save_env(std::string_view name, const HttpServer& upstream, Json fingerprint) {
        const Json input = {{"name", name},
                            {"color", "#336699"},
                            {"net_mode", "custom"},
                            {"proxy_kind", "http"},
                            {"proxy_host", "127.0.0.1"},
                            {"proxy_port", upstream.port()},
                            {"on_fail", "block"},
                            {"fingerprint", std::move(fingerprint)}};
        return driver->call("browser_env_save", {{"id", nullptr}, {"input", input}})["id"];
    }

    Json tab(uint64_t id) const {
        const auto snapshot = driver->call("browser_tabs_snapshot");
        for (const auto& tab : snapshot["tabs"]) {
            if (tab["id"] == id) return tab;
        }
        return nullptr;
    }

    /// Opens the address in a new tab of the main window's environment, and waits for its load to finish.
    uint64_t open_loaded(const std::string& url) {
        const uint64_t id = driver->call("browser_tab_new", {{"url", url}});
        EXPECT_TRUE(await_loaded(id)) << url;
        return id;
    }

    /// At that address, when one is given.
    bool await_loaded(uint64_t id, const std::optional<std::string>& url = {}) const {
        return eventually([&] {
            const auto found = tab(id);
            return !found.is_null() && !found["loading"].get<bool>() && found["crashed"].is_null() &&
                   found["url"] != "" && (!url || found["url"] == *url);
        });
    }

    Json script(uint64_t id, std::string_view text) const {
        auto answer = driver->request({{"eval", text}, {"window", fmt::format("tavik-browser-{}", id)}});
        if (!answer) throw std::runtime_error(dump_json(answer.error()));
        return *answer;
    }
    /// The same, or null while the page can't answer, as when it is going elsewhere.
    Json answer_of(uint64_t id, std::string_view text) const {
        auto answer = driver->request({{"eval", text}, {"window", fmt::format("tavik-browser-{}", id)}});
        return answer ? *answer : Json();
    }

    /// What the program said and did, for a test that failed.
    void tell_what_happened(std::string_view about) const {
        std::cerr << driver->logs() << dump_json(driver->call("browser_tabs_snapshot")) << "\n";
        for (const auto& line : driver->transcript())
            if (line.find(about) != std::string::npos) std::cerr << "said: " << line.substr(0, 400) << "\n";
    }

    const TempHome home;
    const VirtualScreen screen{home};
    std::optional<Driver> driver;
};

}  // namespace tavik::test
