#pragma once

#include "browser/records.h"
#include "vault/generic_password.h"

// The records that password capture, prompts and fill exchange with the pages.
namespace tavik::browser {

/// A save or update offer, as the pages show it; never the password.
struct PromptView {
    std::string id;
    TabId tab_id = 0;
    std::string kind;  ///< "save" or "update"
    std::string site;
    std::string account;
    std::optional<std::string> cred_name;
    bool signup = false;
    bool insecure = false;
    std::optional<std::string> bind_env;
    int64_t expires_in = 0;
};
TAVIK_RECORD(PromptView, id, tab_id, kind, site, account, cred_name, signup, insecure, bind_env, expires_in)

struct OtpField {
    TabId tab_id = 0;
    bool present = false;
    std::optional<std::string> site;
};
TAVIK_RECORD(OtpField, tab_id, present, site)

struct MatchedCredential {
    std::string id;
    std::string name;
    std::optional<std::string> account;
    std::optional<std::string> remark;
    bool has_totp = false;
};
TAVIK_RECORD(MatchedCredential, id, name, account, remark, has_totp)

struct SearchedCredential {
    std::string id;
    std::string name;
    std::optional<std::string> account;
    std::optional<std::string> remark;
    bool has_totp = false;
    std::vector<std::string> urls;
    bool matched = false;
};
TAVIK_RECORD(SearchedCredential, id, name, account, remark, has_totp, urls, matched)

enum class FillTarget { All, Account, Password, Otp };
TAVIK_ENUM(FillTarget, "all", "account", "password", "otp")

struct FillRequest {
    std::string cred_id;
    TabId tab_id = 0;
    std::string page_url;
    FillTarget field = FillTarget::All;
    bool allow_cross_env = false;
    bool allow_other_site = false;
    bool associate = false;
};
TAVIK_RECORD(FillRequest, cred_id, tab_id, page_url, field, (allow_cross_env, defaulted), (allow_other_site, defaulted),
             (associate, defaulted))

enum class FillGeneratedField { Password, Username };
TAVIK_ENUM(FillGeneratedField, "password", "username")

struct FillGeneratedRequest {
    TabId tab_id = 0;
    std::string page_url;
    Secret value;
    FillGeneratedField field = FillGeneratedField::Password;
};
TAVIK_RECORD(FillGeneratedRequest, tab_id, page_url, value, (field, defaulted))

enum class CharRequirement { Unknown, Require, Forbid };
TAVIK_ENUM(CharRequirement, "unknown", "require", "forbid")

/// What a sign-up or change form demands of a new password.
struct SiteRules {
    std::optional<uint32_t> min_length;
    std::optional<uint32_t> max_length;
    CharRequirement digits = CharRequirement::Unknown;
    CharRequirement upper = CharRequirement::Unknown;
    CharRequirement lower = CharRequirement::Unknown;
    CharRequirement symbols = CharRequirement::Unknown;
    bool operator==(const SiteRules&) const = default;
};
TAVIK_RECORD(SiteRules, min_length, max_length, digits, upper, lower, symbols)

/// What the probe found around the page's password field.
struct PageProbe {
    std::optional<uint32_t> minlength;
    std::optional<uint32_t> maxlength;
    std::optional<std::string> pattern;
    std::vector<std::string> texts;
};
TAVIK_RECORD(PageProbe, minlength, maxlength, pattern, (texts, defaulted))

/// The rectangle of the element that the save bubble points at, in the browser window's logical pixels.
struct Anchor {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};
TAVIK_RECORD(Anchor, x, y, w, h)

}  // namespace tavik::browser
