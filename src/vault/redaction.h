#pragma once

#include <map>
#include <mutex>
#include <set>

#include "base/clock.h"
#include "base/masking.h"
#include "crypto/secret.h"
#include "vault/credential_kind.h"

// The two registers of texts that must not leave the program. The masking itself is in base/masking.h.
namespace tavik::vault {

/// The secrets that one tool call, or one command, has been given. Whatever it quotes from outside is masked with them.
class RedactionBag final : public Quoter {
public:
    /// Whether the work quotes a peer that writes its own text about what it was sent, such as a model: its texts are
    /// then masked for the echoed forms too (`secret_echo_variants`). A tool call's bag is not: its tools decode the
    /// base64 that a body carries after the body was masked, and mask what it decodes to.
    enum class Echoes { Plain, Masked };

    RedactionBag() = default;
    explicit RedactionBag(Echoes echoes) : echoes_(echoes) {}

    /// Adds the secret in all its forms. A tool calls this for what it derives, such as a Basic header.
    void add(std::string_view secret);
    /// Adds a credential's whole value and its secret members.
    void add_credential(CredentialKind kind, const Secret& value);
    std::vector<std::string> texts() const;

    /// Masks the forms of the forms too: services quote what they received inside their own JSON or URLs, so a form
    /// may come back escaped twice over.
    std::string mask(std::string_view outside_text) const override;
    /// The same forms, ready for a `StreamMask`.
    std::vector<std::string> mask_forms() const;

private:
    struct ByBytes {
        bool operator()(const Secret& a, const Secret& b) const { return a.expose() < b.expose(); }
    };

    const Echoes echoes_ = Echoes::Plain;
    mutable std::mutex mutex_;
    std::set<Secret, ByBytes> forms_;
};

/// The secrets that were handed to anyone in the last ten minutes.
class LeakWatch {
public:
    struct Entry {
        std::string credential_name;
        Secret value;
        int64_t expires_at = 0;
    };

    explicit LeakWatch(const Clock& clock) : clock_(clock) {}

    void add_secret(std::string_view credential_name, std::string_view secret);
    /// Adds a credential's whole value and its secret members.
    void add_credential(std::string_view name, CredentialKind kind, const Secret& value);

    /// One for each form of each secret.
    std::vector<Entry> active() const;

private:
    const Clock& clock_;
    mutable std::mutex mutex_;
    /// By credential name: listing passwords adds every one of them.
    std::multimap<std::string, Entry, std::less<>> entries_;
    int64_t purged_at_ = 0;
};

}  // namespace tavik::vault
