#pragma once

#include <openssl/x509.h>

#include <memory>

#include "base/files.h"

namespace tavik::test {

/// A certificate authority of the test's own, whose certificate clients trust as they would a system root.
class TestCa {
public:
    struct Issued {
        fs::path certificate;
        fs::path key;
    };

    TestCa();

    /// For clients to trust.
    fs::path certificate() const { return folder_.path() / "ca.pem"; }
    /// A server's certificate for a name or an address, valid now or run out since yesterday.
    Issued issue(std::string_view host, bool expired = false) const;

private:
    TempFolder folder_;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
    std::unique_ptr<X509, decltype(&X509_free)> self_;
};

}  // namespace tavik::test
