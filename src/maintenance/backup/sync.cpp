#include "maintenance/backup/sync.h"

#include "base/encoding.h"
#include "base/log.h"
#include "base/text.h"

namespace tavik::maintenance {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::sync"};

constexpr std::string_view url_key = "sync.webdav_url";
constexpr std::string_view user_key = "sync.webdav_user";
constexpr std::string_view folder_key = "sync.webdav_dir";
constexpr std::string_view password_key = "sync.webdav_pass_enc";
constexpr std::string_view nonce_key = "sync.webdav_pass_nonce";

}  // namespace

Result<SyncConfig> Sync::config() const {
    SyncConfig config;
    config.url = TRY(settings_.get(url_key)).value_or("");
    config.username = TRY(settings_.get(user_key)).value_or("");
    config.remote_dir = TRY(settings_.get(folder_key)).value_or("");
    config.has_password = TRY(settings_.get(password_key)).has_value();
    return config;
}

Result<SyncConfig> Sync::configure(const SyncConfigInput& input) {
    if (is_blank(input.url)) return invalid_input("WebDAV URL 不能为空");
    if (is_blank(input.username)) return invalid_input("用户名不能为空");
    TRY(check_webdav_url(input.url));

    const auto key = encryption_.vault_key();
    // A ciphertext stored without its nonce would stop every later rotation of the master key.
    return db_.transaction([&]() -> Result<SyncConfig> {
        TRY(settings_.set(url_key, trim(input.url)));
        TRY(settings_.set(user_key, trim(input.username)));
        TRY(settings_.set(folder_key, trim(input.remote_dir)));
        if (input.has_password()) {
            const auto sealed = TRY(key.seal(input.password->expose()));
            TRY(settings_.set(password_key, base64_encode(sealed.ciphertext)));
            TRY(settings_.set(nonce_key, base64_encode(sealed.nonce)));
        }
        return config();
    });
}

Status Sync::test_connection(const std::optional<SyncConfigInput>& unsaved, std::stop_token stop) const {
    return TRY(unsaved ? connect_with(*unsaved, stop) : connect(stop)).test();
}

Result<SyncPreview> Sync::preview(std::stop_token stop) const {
    return TRY(connect(stop)).preview();
}

Result<uint64_t> Sync::push(const Secret& passphrase, std::stop_token stop) const {
    const auto server = TRY(connect(stop));
    const auto file = TRY(backups_.build_backup_file(passphrase));
    TRY(server.upload(file.bytes));
    logger.info("WebDAV push 成功，{} 字节", file.bytes.size());
    return file.bytes.size();
}

Result<ImportSummary> Sync::pull(const Secret& passphrase, DuplicateMode mode, std::stop_token stop) {
    const auto server = TRY(connect(stop));
    return backups_.restore_backup(TRY(server.download()), passphrase, mode, "WebDAV 云端");
}

Result<Secret> Sync::load_password() const {
    const auto key = encryption_.vault_key();
    const auto ciphertext = TRY(settings_.get(password_key));
    if (!ciphertext) return invalid_input("WebDAV 密码未配置");
    const auto nonce = TRY(settings_.get(nonce_key));
    if (!nonce) return invalid_input("WebDAV 密码 nonce 缺失");

    crypto::Sealed sealed;
    sealed.ciphertext =
        TRY_OR(base64_decode(*ciphertext), encryption_failed("WebDAV 密码密文解码失败: {}", error.text));
    sealed.nonce = TRY_OR(base64_decode(*nonce), encryption_failed("WebDAV 密码 nonce 解码失败: {}", error.text));
    return key.decrypt_credential_value(sealed);
}

Result<WebDavConnection> Sync::connect(std::stop_token stop) const {
    const auto stored = TRY(config());
    return connect_with({stored.url, stored.username, stored.remote_dir}, stop);
}

Result<WebDavConnection> Sync::connect_with(const SyncConfigInput& input, std::stop_token stop) const {
    const auto password = input.has_password() ? *input.password : TRY(load_password());
    return WebDavConnection::open(http_, {input.url, input.username, input.remote_dir, password}, stop);
}

}  // namespace tavik::maintenance
