#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"

// Extension packages made by the tests: ZIP archives with whatever names and entry types a hostile one may hold,
// and CRX containers signed with keys of the test's own.
namespace tavik::test::ext {

struct Entry {
    enum class Type { File, Folder, Link, Fifo };
    std::string name;
    std::string content;
    Type type = Type::File;
    /// Archive mode bits, which the reader must not apply.
    uint32_t mode = 0644;
};

/// A ZIP archive of the entries, in order.
inline std::string zip_of(const std::vector<Entry>& entries, int compression = ZIP_CM_DEFLATE) {
    auto folder = TempFolder::create("zip");
    if (!folder) throw std::runtime_error("no temp folder");
    const auto path = folder->path() / "a.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open");
    for (const auto& entry : entries) {
        zip_int64_t index = 0;
        if (entry.type == Entry::Type::Folder) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The source frees what it was given only if it holds something: an empty file is given nothing.
            char* data = nullptr;
            if (!entry.content.empty()) {
                data = static_cast<char*>(malloc(entry.content.size()));
                memcpy(data, entry.content.data(), entry.content.size());
            }
            zip_source_t* source = zip_source_buffer(archive, data, entry.content.size(), data != nullptr);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            if (index >= 0) zip_set_file_compression(archive, index, compression, 1);
        }
        if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(archive));
        uint32_t type = entry.type == Entry::Type::Folder ? S_IFDIR
                        : entry.type == Entry::Type::Link ? S_IFLNK
                        : entry.type == Entry::Type::Fifo ? S_IFIFO
                                                          : S_IFREG;
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (type | entry.mode) << 16);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
    auto bytes = read_file(path);
    if (!bytes) throw std::runtime_error("read zip");
    return *bytes;
}

inline std::string manifest_text(Json manifest) {
    if (!manifest.contains("name")) manifest["name"] = "Test Extension";
    if (!manifest.contains("version")) manifest["version"] = "1.0";
    if (!manifest.contains("manifest_version")) manifest["manifest_version"] = 3;
    return dump_json(manifest);
}

/// An archive with a manifest and the further entries.
inline std::string extension_zip(Json manifest = Json::object(), std::vector<Entry> more = {}) {
    more.insert(more.begin(), Entry{.name = "manifest.json", .content = manifest_text(std::move(manifest))});
    return zip_of(more);
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

inline Key rsa_key(unsigned bits = 2048) {
    return Key(EVP_RSA_gen(bits));
}
inline Key ec_key() {
    return Key(EVP_EC_gen("P-256"));
}

inline std::string public_der(EVP_PKEY* key) {
    unsigned char* out = nullptr;
    const int length = i2d_PUBKEY(key, &out);
    std::string der(reinterpret_cast<char*>(out), length);
    OPENSSL_free(out);
    return der;
}

inline std::string sha256(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

inline std::string sign_sha256(EVP_PKEY* key, std::string_view message) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    signature.resize(length);
    return signature;
}

inline std::string varint(uint64_t value) {
    std::string bytes;
    do {
        auto byte = static_cast<unsigned char>(value & 0x7f);
        value >>= 7;
        if (value) byte |= 0x80;
        bytes.push_back(static_cast<char>(byte));
    } while (value);
    return bytes;
}
inline std::string field(uint64_t number, std::string_view bytes) {
    return varint((number << 3) | 2) + varint(bytes.size()) + std::string(bytes);
}
inline std::string u32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

/// A proof as a CRX3 header holds it: the key and its signature, each given as they should appear.
struct Proof {
    std::string key;
    std::string signature;
    bool rsa = true;
};

/// The developer's id value: the first 16 bytes of the key's digest.
inline std::string id_value(std::string_view der) {
    return sha256(der).substr(0, 16);
}

inline std::string crx3_signed_data(std::string_view id) {
    return field(1, id);
}

inline std::string crx3_message(std::string_view signed_data, std::string_view archive) {
    return std::string("CRX3 SignedData\0", 16) + u32(static_cast<uint32_t>(signed_data.size())) +
           std::string(signed_data) + std::string(archive);
}

/// A CRX3 with these proofs around a given signed header.
inline std::string crx3_with(std::string_view archive, const std::vector<Proof>& proofs, std::string_view signed_data) {
    std::string header;
    for (const auto& proof : proofs)
        header += field(proof.rsa ? 2 : 3, field(1, proof.key) + field(2, proof.signature));
    header += field(10000, signed_data);
    return std::string("Cr24") + u32(3) + u32(static_cast<uint32_t>(header.size())) + header + std::string(archive);
}

/// A CRX3 signed by the developer's RSA key, as a store or a packer writes it.
inline std::string crx3(std::string_view archive, EVP_PKEY* developer) {
    const auto der = public_der(developer);
    const auto data = crx3_signed_data(id_value(der));
    return crx3_with(archive, {{der, sign_sha256(developer, crx3_message(data, archive))}}, data);
}

inline std::string crx2(std::string_view archive, EVP_PKEY* key) {
    const auto der = public_der(key);
    const std::string signature(256, 's');
    return std::string("Cr24") + u32(2) + u32(static_cast<uint32_t>(der.size())) + u32(256) + der + signature +
           std::string(archive);
}

}  // namespace tavik::test::ext
