/*
 * Makes a self-signed root and issues server certificates under it, written as PEM files into a
 * temporary folder that the TestCa owns. Each certificate is filled in by new_certificate, given
 * its extensions, and signed last, because the signature covers everything set before it. The
 * root's key stays in memory; only its certificate is written out.
 */
#include "support/test_ca.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>

#include "net/ip_address.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr long seconds_per_day = 86'400;

void check(bool done, std::string_view step) {
    if (!done) throw std::runtime_error(fmt::format("test certificate: {} failed", step));
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context supplies the keys that some values are worked out from: "hash" digests the
    // subject's public key, and "keyid" copies the issuer's key identifier, so the root must have
    // its own before it issues anything.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()), X509_EXTENSION_free);
    // X509_add_ext appends a copy, so the extension here is still ours to free.
    check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

/// Valid from `from_days` to `to_days` from now, named `common_name`, and not signed yet.
Certificate new_certificate(EVP_PKEY* key, std::string_view common_name, long from_days, long to_days) {
    // Shared by every TestCa in the process, so that no two certificates made in it carry the same
    // serial number.
    static std::atomic<long> serial = 1;
    Certificate certificate(X509_new(), X509_free);
    // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
    check(certificate && X509_set_version(certificate.get(), 2) == 1, "certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    // Offsets are in seconds from now: -1 and 30 days become -86,400 and 2,592,000.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), from_days * seconds_per_day);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), to_days * seconds_per_day);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.data()),
                               static_cast<int>(common_name.size()), -1, 0);
    check(X509_set_pubkey(certificate.get(), key) == 1, "public key");
    return certificate;
}

void sign(X509* certificate, X509* issuer, EVP_PKEY* issuer_key) {
    check(X509_set_issuer_name(certificate, X509_get_subject_name(issuer)) == 1, "issuer");
    // X509_sign returns the signature's size, not 1, hence the comparison with 0.
    check(X509_sign(certificate, issuer_key, EVP_sha256()) > 0, "signature");
}

void write_pem(const fs::path& path, auto write) {
    // Closed on return, which flushes the PEM text before a caller hands the path on.
    const std::unique_ptr<FILE, decltype(&fclose)> file(fopen(path.c_str(), "w"), fclose);
    check(file && write(file.get()) == 1, "writing");
}

}  // namespace

TestCa::TestCa() : folder_(must(TempFolder::create())), key_(new_key()), self_(nullptr, X509_free) {
    self_ = new_certificate(key_.get(), "Tavik test CA", -1, 30);
    add_extension(self_.get(), self_.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(self_.get(), self_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(self_.get(), self_.get(), NID_subject_key_identifier, "hash");
    sign(self_.get(), self_.get(), key_.get());
    write_pem(certificate(), [&](FILE* file) { return PEM_write_X509(file, self_.get()); });
}

TestCa::Issued TestCa::issue(std::string_view host, bool expired) const {
    static std::atomic<int> count = 0;
    const auto key = new_key();
    const auto certificate =
        expired ? new_certificate(key.get(), host, -30, -1) : new_certificate(key.get(), host, -1, 30);
    const auto kind = net::IpAddress::parse(host) ? "IP" : "DNS";
    add_extension(certificate.get(), self_.get(), NID_subject_alt_name, fmt::format("{}:{}", kind, host));
    add_extension(certificate.get(), self_.get(), NID_ext_key_usage, "serverAuth");
    add_extension(certificate.get(), self_.get(), NID_authority_key_identifier, "keyid");
    sign(certificate.get(), self_.get(), key_.get());

    // The first pair is server-0.pem and server-0.key; the atomic count keeps issues on several
    // threads from sharing a name.
    const auto name = fmt::format("server-{}", count++);
    Issued issued{folder_.path() / (name + ".pem"), folder_.path() / (name + ".key")};
    write_pem(issued.certificate, [&](FILE* file) { return PEM_write_X509(file, certificate.get()); });
    // Without a cipher the key is written unencrypted, so a server loads it with no passphrase.
    write_pem(issued.key,
              [&](FILE* file) { return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return issued;
}

}  // namespace tavik::test
