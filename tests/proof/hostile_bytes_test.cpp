#include "proof/swept_program.h"
#include "support/raw_connection.h"

namespace tavik::test {
namespace {

using testing::StartsWith;

/// The whole program's MCP server, spoken to in raw bytes.
class HostileBytes : public testing::Test, protected SweptProgram {
protected:
    HostileBytes() {
        const auto endpoint = json(must(read_file(home.folders().app_home() / "endpoint.json")));
        const auto url = *string_at(endpoint, "url");
        port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
        token = *string_at(endpoint, "token");
    }

    std::string post(std::string_view body) const {
        return fmt::format(
            "POST /mcp HTTP/1.1\r\nhost: 127.0.0.1\r\nauthorization: Bearer {}\r\ncontent-type: application/json\r\n"
            "connection: close\r\ncontent-length: {}\r\n\r\n{}",
            token, body.size(), body);
    }

    std::string exchange(std::string_view bytes) const {
        const RawConnection connection(port);
        connection.send(bytes);
        return connection.receive_all();
    }

    uint16_t port = 0;
    std::string token;
};

TEST_F(HostileBytes, TheServerRefusesWhatIsMalformedAndGoesOnServing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n", "HTTP/1.1 400"},
        {"GET /mcp HTTP/1.1\r\nX: " + std::string(200'000, 'x') + "\r\n\r\n", "HTTP/1.1 431"},
        {"POST /mcp HTTP/1.1\r\ncontent-length: 99999999999999999999\r\n\r\n", "HTTP/1.1 400"},
        {post("{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"tools/list\"\xff\xfe}"), "HTTP/1.1 4"},
        {post(R"({"jsonrpc": "2.0", "id": {"a": 1}, "method": 7})"), "HTTP/1.1 4"},
        {post(R"([{"jsonrpc": "2.0", "id": 1, "method": "tools/list"}])"), "HTTP/1.1 4"},
        {post(std::string(100'000, '[')), "HTTP/1.1 400"},
        {post(std::string(3 << 20, ' ')), "HTTP/1.1 413"},
        {post(R"({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "a\u0000b"}})"),
         "HTTP/1.1 200"},
    };
    for (const auto& [bytes, status] : cases) EXPECT_THAT(exchange(bytes), StartsWith(status)) << bytes.substr(0, 60);

    // A request that breaks off, or announces a body that never comes, costs the server nothing but the connection.
    for (const auto* start : {"POST /mcp HTTP/1.1\r\ncontent-length: 1000000\r\n\r\n{", "GET /mcp HT"}) {
        const RawConnection broken(port);
        broken.send(start);
    }
    EXPECT_FALSE(client->list_tools().empty());
}

TEST_F(HostileBytes, ClientsThatSendTheirHeadersByteByByteDelayNobody) {
    std::list<RawConnection> slow;
    for (int i = 0; i < 50; ++i) slow.emplace_back(port).send("POST /mcp HTTP/1.1\r\nhost: 127.0.0.1\r\nx-slow: ");
    for (int round = 0; round < 3; ++round) {
        for (const auto& connection : slow) connection.send("a");
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(client->list_tools().empty());
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    }
}

}  // namespace
}  // namespace tavik::test
