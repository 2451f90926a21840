#include "share/pack_format.h"

#include <numeric>

#include "base/random.h"
#include "base/scope_exit.h"
#include "crypto/cipher.h"
#include "crypto/key_derivation.h"
#include "crypto/x25519.h"

namespace tavik::share {
namespace {

constexpr std::string_view magic = "TVKSHR01";
constexpr size_t salt_size = 16;
constexpr size_t max_slot_length = 4096;
constexpr size_t passphrase_slot_size = 12 + 32 + 16;
constexpr size_t recipient_slot_size = 32 + passphrase_slot_size;
constexpr uint32_t max_meta_size = 16 * 1024 * 1024;
constexpr std::string_view recipient_label = "tavik-share/v1/x25519-recipient";

template <class T>
void append_le(std::string& bytes, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

template <class T>
T read_le(std::string_view bytes, size_t at) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

ShareError from_io_or(const AppError& error, std::string_view crypto_text) {
    if (error.kind == ErrorKind::EncryptionFailed) return ShareError::malformed(std::string(crypto_text));
    return ShareError::from_io(error);
}

/// Reads exactly `size` bytes, or says how many there were.
ShareResult<std::string> read_some(ByteSource& source, size_t size) {
    std::string bytes(size, '\0');
    const auto count = read_fully(source, bytes);
    if (!count) return share_failure(ShareError::from_io(count.error()));
    bytes.resize(*count);
    return bytes;
}

ShareResult<std::string> passphrase_slot(const Secret& passphrase, const SharePackHeader& header,
                                         std::string_view header_bytes, const Secret& content_key) {
    const auto key = TRY(derive_passphrase_key(passphrase, header));
    auto data = random_bytes(crypto::nonce_size);
    data += TRY_OR(crypto::gcm_seal(key, data, content_key.expose(), header_bytes),
                   share_failure(ShareError::malformed("包裹内容密钥失败")));
    return data;
}

ShareResult<std::string> recipient_slot(std::string_view recipient, std::string_view header_bytes,
                                        const Secret& content_key) {
    const auto invalid = [] { return share_failure(ShareError::message("收件人码无效（不是一个合法的公钥）")); };
    const auto ephemeral = TRY_OR(crypto::generate_x25519_key_pair(), invalid());
    const auto shared = TRY_OR(crypto::x25519_shared_secret(ephemeral.secret, recipient), invalid());
    const auto key = TRY(derive_recipient_key(shared, ephemeral.public_key, recipient));
    auto nonce = random_bytes(crypto::nonce_size);
    const auto sealed = TRY_OR(crypto::gcm_seal(key, nonce, content_key.expose(), header_bytes),
                               share_failure(ShareError::malformed("为收件人包裹内容密钥失败")));
    return ephemeral.public_key + nonce + sealed;
}

/// The content key from the first recipient slot that this identity opens; failing slots are passed over.
std::optional<Secret> open_recipient_slots(const PackHead& head, std::string_view header_bytes,
                                           const Secret& identity_secret) {
    const auto own_public_key = ok(crypto::x25519_public_key(identity_secret));
    if (!own_public_key) return std::nullopt;
    for (const auto& slot : head.slots) {
        if (slot.kind != static_cast<uint8_t>(SlotKind::Recipient) || slot.data.size() != recipient_slot_size) continue;
        const std::string_view data = slot.data;
        const auto ephemeral = data.substr(0, 32);
        const auto shared = ok(crypto::x25519_shared_secret(identity_secret, ephemeral));
        if (!shared) continue;
        const auto key = derive_recipient_key(*shared, ephemeral, *own_public_key);
        if (!key) continue;
        auto content_key = ok(crypto::gcm_open(*key, data.substr(32, 12), data.substr(44), header_bytes));
        if (content_key && content_key->size() == crypto::key_size) return content_key;
    }
    return std::nullopt;
}

ShareResult<std::optional<Secret>> open_passphrase_slot(const PackHead& head, std::string_view header_bytes,
                                                        const Secret& passphrase) {
    const auto slot = std::ranges::find(head.slots, static_cast<uint8_t>(SlotKind::Passphrase), &KeySlot::kind);
    if (slot == head.slots.end()) {
        return share_failure(ShareError::message("这个分享包没有口令槽，只能由指定收件人用自己的密钥打开"));
    }
    const auto key = TRY(derive_passphrase_key(passphrase, head.header));
    if (slot->data.size() != passphrase_slot_size) return std::nullopt;
    const std::string_view data = slot->data;
    auto content_key = ok(crypto::gcm_open(key, data.substr(0, 12), data.substr(12), header_bytes));
    if (content_key && content_key->size() != crypto::key_size) content_key.reset();
    return content_key;
}

ShareResult<PackMeta> read_meta(PackBodyReader& body) {
    const auto length_bytes = TRY(body.read_exact(4));
    const auto length = read_le<uint32_t>(length_bytes.expose(), 0);
    if (length == 0 || length > max_meta_size) return share_failure(ShareError::of(ShareErrorKind::CorruptContent));
    const auto json = TRY(body.read_exact(length));
    return TRY_OR(parse_record<PackMeta>(json.expose()),
                  share_failure(ShareError::malformed(fmt::format("元数据解析失败: {}", error.text))));
}

}  // namespace

uint64_t total_entry_size(const std::vector<PackEntry>& entries) {
    return std::accumulate(entries.begin(), entries.end(), uint64_t{0},
                           [](uint64_t sum, const PackEntry& entry) { return sum + entry.size; });
}

std::string write_pack_header(const SharePackHeader& header) {
    std::string bytes(magic);
    append_le(bytes, header.version);
    append_le(bytes, header.flags);
    append_le(bytes, header.kdf_id);
    append_le(bytes, header.costs.memory_kib);
    append_le(bytes, header.costs.passes);
    append_le(bytes, header.costs.lanes);
    bytes += header.salt;
    bytes += header.nonce_base;
    append_le(bytes, header.slot_count);
    return bytes;
}

ShareResult<PackHead> read_pack_header(ByteSource& source) {
    const auto bytes = TRY(read_some(source, pack_header_size));
    if (bytes.size() < pack_header_size || !bytes.starts_with(magic)) {
        return share_failure(ShareError::of(ShareErrorKind::NotASharePack));
    }
    PackHead head;
    auto& header = head.header;
    header.version = read_le<uint16_t>(bytes, 8);
    if (header.version > pack_version) {
        return share_failure({.kind = ShareErrorKind::VersionTooNew, .version = header.version});
    }
    header.flags = read_le<uint16_t>(bytes, 10);
    header.kdf_id = read_le<uint8_t>(bytes, 12);
    if (header.kdf_id != 1)
        return share_failure(ShareError::malformed(fmt::format("未知的 KDF 标识: {}", header.kdf_id)));
    header.costs = {read_le<uint32_t>(bytes, 13), read_le<uint32_t>(bytes, 17), read_le<uint8_t>(bytes, 21)};
    TRY(check_kdf_params(header.costs.memory_kib, header.costs.passes, header.costs.lanes));
    header.salt = bytes.substr(22, salt_size);
    header.nonce_base = bytes.substr(38, encrypted_files::nonce_base_size);
    header.slot_count = read_le<uint8_t>(bytes, 50);
    if (header.slot_count == 0) return share_failure(ShareError::malformed("分享包没有任何密钥槽"));

    for (int i = 0; i < header.slot_count; ++i) {
        const auto slot_head = TRY(read_some(source, 3));
        if (slot_head.size() < 3) return share_failure(ShareError::malformed("密钥槽被截断"));
        const auto length = read_le<uint16_t>(slot_head, 1);
        if (length > max_slot_length) {
            return share_failure(ShareError::malformed(fmt::format("密钥槽长度异常: {}", length)));
        }
        auto data = TRY(read_some(source, length));
        if (data.size() < length) return share_failure(ShareError::malformed("密钥槽被截断"));
        head.slots.push_back({static_cast<uint8_t>(slot_head[0]), std::move(data)});
    }
    return head;
}

ShareResult<void> check_kdf_params(uint32_t memory_kib, uint32_t passes, uint32_t lanes) {
    if (memory_kib < 8 || memory_kib > 1024 * 1024) {
        return share_failure(ShareError::malformed(fmt::format("KDF 内存参数异常: {} KiB", memory_kib)));
    }
    if (passes < 1 || passes > 16)
        return share_failure(ShareError::malformed(fmt::format("KDF 迭代参数异常: {}", passes)));
    if (lanes < 1 || lanes > 8)
        return share_failure(ShareError::malformed(fmt::format("KDF 并行度参数异常: {}", lanes)));
    return {};
}

ShareResult<Secret> derive_passphrase_key(const Secret& passphrase, const SharePackHeader& header) {
    const crypto::Argon2Costs costs{header.costs.memory_kib, header.costs.passes, header.costs.lanes};
    TRY_OR(crypto::check_argon2_costs(costs),
           share_failure(ShareError::malformed(fmt::format("KDF 参数无效: {}", error.text))));
    return TRY_OR(crypto::argon2id(passphrase, header.salt, costs),
                  share_failure(ShareError::malformed(fmt::format("口令派生失败: {}", error.text))));
}

ShareResult<Secret> derive_recipient_key(const Secret& shared_secret, std::string_view ephemeral_public_key,
                                         std::string_view recipient_public_key) {
    const auto info = fmt::format("{}{}{}", recipient_label, ephemeral_public_key, recipient_public_key);
    return TRY_OR(crypto::derive_subkey(shared_secret, {}, info),
                  share_failure(ShareError::malformed(fmt::format("收件人密钥派生失败: {}", error.text))));
}

ShareResult<void> PackBodyWriter::write(std::string_view bytes) {
    return chunks_.write(bytes).map_error([](const AppError& error) { return from_io_or(error, "加密数据块失败"); });
}

ShareResult<void> PackBodyWriter::finish() {
    return chunks_.finish().map_error([](const AppError& error) { return from_io_or(error, "加密数据块失败"); });
}

ShareResult<std::unique_ptr<PackBodyWriter>> start_share_pack(ByteSink& sink, const NewPack& pack) {
    const auto content_key = Secret::random(crypto::key_size);
    if (pack.recipient_public_keys.size() > max_recipients) {
        return share_failure(ShareError::message("收件人太多了（一个包最多 254 个）"));
    }
    TRY(check_kdf_params(pack.costs.memory_kib, pack.costs.passes, pack.costs.lanes));
    const SharePackHeader header{.costs = pack.costs,
                                 .salt = random_bytes(salt_size),
                                 .nonce_base = random_bytes(encrypted_files::nonce_base_size),
                                 .slot_count = static_cast<uint8_t>(pack.recipient_public_keys.size() + 1)};
    const auto header_bytes = write_pack_header(header);

    std::vector<KeySlot> slots;
    auto passphrase = TRY(passphrase_slot(pack.passphrase, header, header_bytes, content_key));
    slots.push_back({static_cast<uint8_t>(SlotKind::Passphrase), std::move(passphrase)});
    for (const auto& recipient : pack.recipient_public_keys) {
        auto sealed = TRY(recipient_slot(recipient, header_bytes, content_key));
        slots.push_back({static_cast<uint8_t>(SlotKind::Recipient), std::move(sealed)});
    }

    auto written = header_bytes;
    for (const auto& slot : slots) {
        append_le(written, slot.kind);
        append_le(written, static_cast<uint16_t>(slot.data.size()));
        written += slot.data;
    }
    TRY_OR(sink.write(written), share_failure(ShareError::from_io(error)));

    auto body = std::make_unique<PackBodyWriter>(content_key, header.nonce_base, sink);
    const auto meta = dump_record(pack.meta);
    std::string length;
    append_le(length, static_cast<uint32_t>(meta.size()));
    TRY(body->write(length));
    TRY(body->write(meta));
    return body;
}

ShareResult<std::string_view> PackBodyReader::fill() {
    if (used_ < current_.size()) return std::string_view(current_.expose()).substr(used_);
    auto chunk = chunks_.next();
    if (!chunk) {
        if (chunk.error().kind == encrypted_files::ChunkFault::Kind::Io) {
            return share_failure(ShareError::from_io(chunk.error().io));
        }
        return share_failure(ShareError::of(ShareErrorKind::CorruptContent));
    }
    current_ = std::move(*chunk);
    used_ = 0;
    return std::string_view(current_.expose());
}

ShareResult<Secret> PackBodyReader::read_exact(size_t count) {
    std::string bytes;
    const ScopeExit wipe_unless_returned([&] { wipe(bytes); });
    while (bytes.size() < count) {
        const auto available = TRY(fill());
        if (available.empty()) return share_failure(ShareError::of(ShareErrorKind::CorruptContent));
        const auto taken = std::min(available.size(), count - bytes.size());
        bytes.append(available.substr(0, taken));
        consume(taken);
    }
    return Secret(std::move(bytes));
}

ShareResult<OpenedPack> open_share_pack(ByteSource& source, const Secret* passphrase, const Secret* identity_secret) {
    auto head = TRY(read_pack_header(source));
    const auto header_bytes = write_pack_header(head.header);

    std::optional<Secret> content_key;
    if (identity_secret) content_key = open_recipient_slots(head, header_bytes, *identity_secret);
    if (!content_key && passphrase) content_key = TRY(open_passphrase_slot(head, header_bytes, *passphrase));
    if (!content_key) return share_failure(ShareError::of(ShareErrorKind::WrongPassphrase));

    auto body = std::make_unique<PackBodyReader>(*content_key, head.header.nonce_base, source);
    auto meta = TRY(read_meta(*body));
    return OpenedPack{std::move(head), std::move(meta), std::move(body)};
}

}  // namespace tavik::share
