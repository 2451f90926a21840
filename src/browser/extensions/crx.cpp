#include "browser/extensions/crx.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "browser/extensions/package_paths.h"
#include "crypto/digest.h"

namespace tavik::browser::extensions {
namespace {

constexpr std::string_view crx_magic = "Cr24";
constexpr std::string_view signed_data_prefix{"CRX3 SignedData\0", 16};
constexpr int max_modulus_bits = 4096;
constexpr uint64_t max_public_exponent = (uint64_t{1} << 33) - 1;

constexpr uint32_t field_rsa_proof = 2;
constexpr uint32_t field_ecdsa_proof = 3;
constexpr uint32_t field_signed_header_data = 10000;
constexpr uint32_t field_proof_key = 1;
constexpr uint32_t field_proof_signature = 2;
constexpr uint32_t field_signed_id = 1;

Failure container_error(std::string_view detail) {
    return invalid_input("安装包格式不对：{}", detail);
}
Failure truncated_header() {
    return container_error("文件头被截断");
}

/// Walks a protocol-buffers message and hands each field to `visit` as it is read, keeping none of them: a header
/// of millions of small fields costs no more than its own bytes. `bytes` is set for length-delimited fields only.
template <class Visit>
Status each_field(std::string_view data, Visit&& visit) {
    size_t at = 0;
    const auto varint = [&]() -> Result<uint64_t> {
        uint64_t value = 0;
        for (int count = 0; count < 10; ++count) {
            if (at >= data.size()) return truncated_header();
            const auto byte = static_cast<unsigned char>(data[at++]);
            value |= uint64_t{byte & 0x7fu} << (7 * count);
            if (!(byte & 0x80)) return value;
        }
        return container_error("数字字段太长");
    };
    const auto skip = [&](uint64_t count) -> Status {
        if (count > data.size() - at) return truncated_header();
        at += count;
        return {};
    };
    while (at < data.size()) {
        const auto key = TRY(varint());
        std::optional<std::string_view> bytes;
        switch (key & 7) {
            case 0:
                TRY(varint());
                break;
            case 1:
                TRY(skip(8));
                break;
            case 2: {
                const auto length = TRY(varint());
                const auto start = at;
                TRY(skip(length));
                bytes = data.substr(start, length);
                break;
            }
            case 5:
                TRY(skip(4));
                break;
            default:
                return container_error("文件头里有不认识的字段类型");
        }
        TRY(visit(key >> 3, bytes));
    }
    return {};
}

struct Proof {
    std::string_view key;
    std::string_view signature;
};

Result<Proof> read_proof(std::string_view message) {
    Proof proof;
    TRY(each_field(message, [&](uint64_t number, std::optional<std::string_view> bytes) -> Status {
        if (bytes && number == field_proof_key) proof.key = *bytes;
        if (bytes && number == field_proof_signature) proof.signature = *bytes;
        return {};
    }));
    return proof;
}

std::string key_id_value(std::string_view key) {
    return crypto::digest(crypto::Hash::Sha256, key).substr(0, extension_id_bytes);
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};

/// An RSA key of the form the stores sign with, or none.
std::unique_ptr<EVP_PKEY, PkeyFree> decode_rsa_key(std::string_view der) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    if (!key || cursor != reinterpret_cast<const unsigned char*>(der.data() + der.size())) return nullptr;
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
    BIGNUM* raw_modulus = nullptr;
    BIGNUM* raw_exponent = nullptr;
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &raw_modulus);
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &raw_exponent);
    const std::unique_ptr<BIGNUM, BignumFree> modulus(raw_modulus), exponent(raw_exponent);
    if (!modulus || !exponent) return nullptr;
    if (BN_num_bits(modulus.get()) > max_modulus_bits || !BN_is_odd(modulus.get())) return nullptr;
    if (!BN_is_odd(exponent.get()) || BN_num_bits(exponent.get()) > 34) return nullptr;
    const auto e = BN_get_word(exponent.get());
    if (e < 2 || e > max_public_exponent) return nullptr;
    return key;
}

bool rsa_signature_holds(EVP_PKEY* key, std::string_view signature, std::string_view digest) {
    const std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new(key, nullptr));
    return context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                           reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
}

Result<uint32_t> read_u32(const PackageBytes& package, uint64_t offset) {
    if (offset + 4 > package.size()) return container_error("文件太短");
    return static_cast<uint32_t>(little_endian(TRY(package.read(offset, 4))));
}

std::string u32_bytes(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

Result<CrxContents> read_crx2(const PackageBytes& package) {
    const uint64_t key_length = TRY(read_u32(package, 8));
    const uint64_t signature_length = TRY(read_u32(package, 12));
    if (16 + key_length > package.size()) return container_error("公钥被截断");
    if (16 + key_length + signature_length > package.size()) return container_error("安装包被截断");
    auto key = TRY(package.read(16, key_length));
    auto id = extension_id_from_key(key);
    return CrxContents{.id = std::move(id),
                       .public_key = std::move(key),
                       .signature = ExtSignature::Unverified,
                       .archive_offset = 16 + key_length + signature_length};
}

/// The last signed header data, after the whole header was read.
Result<std::string_view> signed_header_data(std::string_view header) {
    std::optional<std::string_view> signed_data;
    TRY(each_field(header, [&](uint64_t number, std::optional<std::string_view> bytes) -> Status {
        if (bytes && number == field_signed_header_data) signed_data = *bytes;
        return {};
    }));
    if (!signed_data) return container_error("缺少签名数据");
    return *signed_data;
}

Result<std::string_view> signed_id_of(std::string_view signed_data) {
    std::optional<std::string_view> signed_id;
    TRY(each_field(signed_data, [&](uint64_t number, std::optional<std::string_view> bytes) -> Status {
        if (bytes && number == field_signed_id && !signed_id) signed_id = *bytes;
        return {};
    }));
    if (!signed_id) return container_error("缺少扩展 ID");
    if (signed_id->size() != extension_id_bytes) return container_error("扩展 ID 长度不对");
    return *signed_id;
}

Result<CrxContents> read_crx3(const PackageBytes& package) {
    const uint64_t header_length = TRY(read_u32(package, 8));
    if (12 + header_length > package.size()) return truncated_header();
    std::string storage;
    const auto header = TRY(package.view(12, header_length, storage));
    const uint64_t archive_offset = 12 + header_length;

    // The header is walked again for each kind of proof rather than its proofs collected: a hostile header may
    // hold millions of them.
    const auto signed_data = TRY(signed_header_data(header));
    const auto signed_id = TRY(signed_id_of(signed_data));

    crypto::Hasher hasher(crypto::Hash::Sha256);
    hasher.update(signed_data_prefix);
    hasher.update(u32_bytes(static_cast<uint32_t>(signed_data.size())));
    hasher.update(signed_data);
    TRY(package.each_piece(archive_offset, [&](std::string_view piece) { hasher.update(piece); }));
    const auto digest = hasher.finish();

    // Every RSA proof must hold, and a key that can't be read is a proof that fails: one left unchecked could
    // otherwise stand as the developer's.
    std::optional<std::string_view> developer_key;
    TRY(each_field(header, [&](uint64_t number, std::optional<std::string_view> bytes) -> Status {
        if (!bytes || number != field_rsa_proof) return {};
        const auto proof = TRY(read_proof(*bytes));
        const auto key = decode_rsa_key(proof.key);
        if (!key || !rsa_signature_holds(key.get(), proof.signature, digest))
            return dangerous_operation("安装包签名无效，可能被改动过，已停止安装");
        if (key_id_value(proof.key) == signed_id) developer_key = proof.key;
        return {};
    }));
    auto signature = ExtSignature::Verified;
    if (!developer_key) {
        signature = ExtSignature::Unverified;
        TRY(each_field(header, [&](uint64_t number, std::optional<std::string_view> bytes) -> Status {
            if (developer_key || !bytes || number != field_ecdsa_proof) return {};
            const auto proof = TRY(read_proof(*bytes));
            if (key_id_value(proof.key) == signed_id) developer_key = proof.key;
            return {};
        }));
    }
    if (!developer_key) return dangerous_operation("安装包里找不到开发者签名，已停止安装");
    return CrxContents{.id = encode_extension_id(signed_id),
                       .public_key = std::string(*developer_key),
                       .signature = signature,
                       .archive_offset = archive_offset};
}

}  // namespace

Result<CrxContents> read_crx(const PackageBytes& package) {
    if (package.size() < crx_magic.size() || TRY(package.read(0, crx_magic.size())) != crx_magic)
        return container_error("不是 CRX 安装包");
    const auto version = TRY(read_u32(package, 4));
    if (version == 2) return read_crx2(package);
    if (version == 3) return read_crx3(package);
    return container_error(fmt::format("不支持的 CRX 版本 {}", version));
}

}  // namespace tavik::browser::extensions
