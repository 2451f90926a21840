#include "mcp/install_token.h"

#include "mcp/tokens.h"

namespace tavik::mcp {
namespace {

constexpr std::string_view keyring_entry = "mcp-bearer-token";

}  // namespace

Result<Secret> load_or_create_bearer_token(platform::Keyring& keyring) {
    auto stored = TRY_OR(keyring.read(keyring_entry), keyring_unavailable("读取 MCP token 失败: {}", error.text));
    return stored ? std::move(*stored) : reset_bearer_token(keyring);
}

Result<Secret> reset_bearer_token(platform::Keyring& keyring) {
    auto token = random_token_b64();
    TRY_OR(keyring.write(keyring_entry, token), keyring_unavailable("写入 MCP token 失败: {}", error.text));
    return token;
}

}  // namespace tavik::mcp
