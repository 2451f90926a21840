/*
 * Runs the local MCP server against a temporary home, a manual clock and a loopback port that is
 * already in use, and checks how it picks a port, publishes its endpoint, stays down and restarts.
 * Its handler echoes the token, so a response body of "token" shows that the one given to start()
 * arrived. The remaining tests cover the restart pauses, the stored bearer token and address
 * matching without a server.
 */
#include "mcp/server.h"

#include "mcp/authentication.h"
#include "mcp/install_token.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/mcp_client.h"
#include "support/memory_keyring.h"

namespace tavik::test {
namespace {

using namespace mcp;

class Supervisor : public testing::Test {
protected:
    static HttpResponse echo_token(const HttpRequest&, const Secret& token) { return {.body = token.expose()}; }

    /// The descriptor on which this process listens at that port.
    static int listening_socket(uint16_t port) {
        // Descriptors that are not sockets make getsockname fail and are passed over. An accepted
        // connection has the same local port as its listener, so look this up before a client
        // connects.
        for (int fd = 0; fd < 1024; ++fd) {
            sockaddr_in address{};
            socklen_t size = sizeof address;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && ntohs(address.sin_port) == port)
                return fd;
        }
        return -1;
    }

    TempHome home;
    ManualClock clock;
    const Listener taken = must(net::listen_on_loopback(0));
};

TEST_F(Supervisor, PassesOverATakenPortAndPublishesItsOwnPrivately) {
    // The range begins at the occupied port, so the server has to move on to a higher one.
    McpServer server(echo_token, home.folders(), clock, {taken.port, 65535});
    server.start(Secret("token"));

    const auto file = endpoint_file_path(home.folders());
    EXPECT_EQ(string_at(json(must(read_file(file))), "url"), server.info().url);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(McpClient(home).request("GET", "/").body, "token");
}

TEST_F(Supervisor, StaysDownWithoutAPortOrAToken) {
    McpServer without_port(echo_token, home.folders(), clock, {taken.port, taken.port});
    without_port.start(Secret("token"));
    EXPECT_EQ(to_json(without_port.info()),
              json(R"({"running": false, "url": null, "restarts": 0, "lastError": null, "entryName": "tavik"})"));
    EXPECT_EQ(failure_of(without_port.install_token()), "MCP 端点未启动");

    McpServer without_token(echo_token, home.folders(), clock);
    without_token.start(keyring_unavailable("locked"));
    EXPECT_FALSE(path_exists(endpoint_file_path(home.folders())));
}

TEST_F(Supervisor, ComesBackWhenItsListenerFails) {
    McpServer server(echo_token, home.folders(), clock, {0, 0});
    server.start(Secret("token"));
    const auto url = *server.info().url;
    // Shutting the socket down, unlike closing it, leaves the descriptor number with the server,
    // so nothing else can be given that number meanwhile.
    ASSERT_EQ(shutdown(listening_socket(std::stoi(url.substr(url.rfind(':') + 1))), SHUT_RDWR), 0);

    ASSERT_TRUE(eventually([&] { return server.info().restarts == 1 && server.info().running; }));
    EXPECT_TRUE(server.info().last_error);
    EXPECT_EQ(McpClient(home).request("GET", "/").body, "token");
}

TEST(Backoff, GrowsUntilTheServerHasStayedUpForAMinute) {
    Backoff backoff;
    // Serving for 59 s falls just short of the reset, so the pauses climb to 60 s and stay there.
    // Serving for 60 s starts over at 1 s, and next() continues from that with 2 s.
    for (const auto pause : {1s, 2s, 5s, 10s, 30s, 60s, 60s}) EXPECT_EQ(backoff.next_after_serving(59s), pause);
    EXPECT_EQ(backoff.next_after_serving(60s), 1s);
    EXPECT_EQ(backoff.next(), 2s);
}

TEST(InstallToken, IsKeptUntilAResetThatReallyReplacesIt) {
    MemoryKeyring keyring;
    const auto first = must(load_or_create_bearer_token(keyring)).expose();
    EXPECT_THAT(first, testing::MatchesRegex("[A-Za-z0-9_-]{43}"));

    keyring.fails = [](const std::string& operation) { return !operation.starts_with("read"); };
    EXPECT_EQ(failure_of(reset_bearer_token(keyring)), "系统密钥环不可用: 写入 MCP token 失败: refused");
    EXPECT_EQ(must(load_or_create_bearer_token(keyring)).expose(), first);

    // Now reads fail and writes work. A failed read must not pass for a missing token, or a new
    // one would replace the one in use; a reset has to succeed without reading.
    keyring.fails = [](const std::string& operation) { return !operation.starts_with("write"); };
    EXPECT_FALSE(load_or_create_bearer_token(keyring));
    const auto second = must(reset_bearer_token(keyring)).expose();
    EXPECT_NE(second, first);
    EXPECT_EQ(keyring.entries.at("mcp-bearer-token"), second);
}

TEST(AddressAllowList, MatchesAddressesAndNetworksOfOneFamily) {
    for (const auto* entry : {" 127.0.0.1 ", "127.0.0.0/8", "127.0.0.0/31", "0.0.0.0/0"})
        EXPECT_TRUE(address_matches(entry, "127.0.0.1")) << entry;
    for (const auto* entry : {"", "127.0.0.2", "127.0.0.0/32", "127.0.0.1/33", "127.0.0.1 /8", "127.0.0.1/", "127.1",
                              "::/0", "::ffff:127.0.0.1", "localhost"}) {
        EXPECT_FALSE(address_matches(entry, "127.0.0.1")) << entry;
    }
    EXPECT_TRUE(address_matches("fe80::/10", "febf::1"));
}

}  // namespace
}  // namespace tavik::test
