/*
 * Keeps each mail account as two linked records, a row in the account store and a vault credential
 * holding its authorisation code, and decides which account a caller gets. The row refers to the
 * credential by id, so adding creates the credential first and removing deletes the row first. The
 * default account is a setting that merely holds an id, so it can outlive its account, and the
 * code that reads it copes with that. Selection works on the accounts a visibility predicate lets
 * through, and two of the free functions here answer such questions from the vault's rows.
 */
#include "mail/accounts.h"

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};
constexpr size_t credential_name_bytes = 64;

bool blank(std::string_view text) {
    return trim(text).empty();
}

// Text that isn't blank comes back as given, with its outer spaces; only wholly blank text becomes
// none.
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
    if (!text || blank(*text)) return std::nullopt;
    return text;
}

}  // namespace

std::string mail_credential_name(std::string_view email) {
    std::string name = "mail_";
    const auto code_points = to_code_points(email);
    for (const auto code : code_points) {
        if (name.size() >= credential_name_bytes) break;
        if ((code >= 'a' && code <= 'z') || (code >= '0' && code <= '9')) {
            name += static_cast<char>(code);
        } else if (code >= 'A' && code <= 'Z') {
            name += static_cast<char>(code - 'A' + 'a');
        } else {
            name += '_';
        }
    }
    return name;
}

Result<MailAccount> MailAccounts::add(const CreateMailAccountInput& input) const {
    if (blank(input.email)) return invalid_input("邮箱地址不能为空");
    if (blank(input.auth_code)) return invalid_input("授权码不能为空");
    // Comes before the row, which needs the credential's id. If it fails, nothing has been written
    // to the account store.
    const auto credential = TRY(credentials_.create({.name = mail_credential_name(input.email),
                                                     .kind = vault::CredentialKind::MailAuthcode,
                                                     .value = Secret(input.auth_code),
                                                     .account = input.email,
                                                     .remark = "邮箱授权码（邮件模块自动创建）"}));
    const auto now = clock_.unix_seconds();
    MailAccount account{.id = new_uuid(),
                        .email = input.email,
                        .display_name = input.display_name,
                        .credential_id = credential.id,
                        .imap_host = input.imap_host,
                        .imap_port = input.imap_port,
                        .smtp_host = input.smtp_host,
                        .smtp_port = input.smtp_port,
                        .use_ssl = input.use_ssl.value_or(true),
                        .enabled = true,
                        .sort_order = 0,
                        .created_at = now,
                        .updated_at = now,
                        .last_synced_at = std::nullopt,
                        .signature = unless_blank(input.signature)};
    // Without its row the new credential would belong to no account, so it is taken back. The
    // result of that is dropped, so that the caller gets the error of the insert.
    if (auto inserted = store_.insert_account(account); !inserted) {
        (void)credentials_.remove(credential.id);
        return fail(inserted.error());
    }
    logger.info("邮箱账户创建: id={} email={}", account.id, account.email);
    return account;
}

Result<MailAccount> MailAccounts::update(const UpdateMailAccountInput& input) const {
    // Supplies the credential's id, and the signature to keep when the input has none.
    const auto stored = TRY(store_.get_account(input.id));
    // A missing or blank code leaves the stored one in place, so other fields can be edited
    // without typing it again.
    if (input.auth_code && !blank(*input.auth_code)) {
        TRY(credentials_.update(stored.credential_id, {.value = Secret(std::string(trim(*input.auth_code)))}));
    }
    // A missing signature keeps the stored one; a blank one clears it.
    const auto signature = !input.signature ? stored.signature : unless_blank(input.signature);
    // Values bind by number, so the id comes first in the list though it is last in the statement.
    // `use_ssl` and `enabled` become true when missing, whatever the row held, so a caller that
    // wants false must send it each time.
    TRY(store_.db().execute(
        "UPDATE mail_accounts SET display_name = ?2, imap_host = ?3, imap_port = ?4, smtp_host = ?5, smtp_port = ?6, "
        "use_ssl = ?7, enabled = ?8, signature = ?9, updated_at = ?10 WHERE id = ?1",
        {input.id, input.display_name, std::string(trim(input.imap_host)), input.imap_port,
         std::string(trim(input.smtp_host)), input.smtp_port, input.use_ssl.value_or(true),
         input.enabled.value_or(true), signature, clock_.unix_seconds()}));
    logger.info("邮箱账户已更新: id={} email={}", input.id, stored.email);
    return store_.get_account(input.id);
}

Status MailAccounts::remove(std::string_view id) const {
    // Read before the delete, because the credential's id is known only from the row.
    const auto account = TRY(store_.query_account(id));
    if (!account) return not_found("邮箱账户 {} 不存在", id);
    // If this fails, the credential is still there and the account stays whole.
    TRY(store_.db().execute("DELETE FROM mail_accounts WHERE id = ?1", {id}));
    (void)credentials_.remove(account->credential_id);
    // An unset setting compares unequal to an id, so a default that names another account is left
    // alone.
    if (TRY(settings_.get(default_account_setting)) == account->id)
        (void)settings_.soft_delete(default_account_setting);
    logger.info("邮箱账户已删除: id={} email={}", account->id, account->email);
    return {};
}

Result<std::optional<std::string>> MailAccounts::default_account() const {
    const auto id = TRY(settings_.get(default_account_setting));
    if (!id) return std::optional<std::string>();
    const auto account = TRY(store_.query_account(*id));
    if (!account) return std::optional<std::string>();
    return std::optional(account->id);
}

Status MailAccounts::set_default_account(const std::optional<std::string>& id) const {
    if (!id) {
        TRY(settings_.soft_delete(default_account_setting));
        logger.info("默认发件账户已清除");
        return {};
    }
    // An account that can't be read ends the call here, and the former default stays.
    const auto account = TRY(store_.get_account(*id));
    TRY(settings_.set(default_account_setting, account.id));
    logger.info("默认发件账户已设为: id={} email={}", account.id, account.email);
    return {};
}

// Tries only the IMAP side, always with an authorisation code.
Status MailAccounts::test_config(const TestMailConfigInput& input, std::stop_token stop) const {
    if (blank(input.email) || blank(input.auth_code)) return invalid_input("邮箱和授权码不能为空");
    if (blank(input.imap_host)) return invalid_input("IMAP 服务器地址不能为空");
    return imap_test_login(
        dialer_, {input.imap_host, input.imap_port, input.email, {MailAuth::Kind::AuthCode, Secret(input.auth_code)}},
        stop, options_);
}

bool account_visible_to(const vault::CredentialRows& rows, const vault::CallAccess& access,
                        const MailAccount& account) {
    // A call without a credential list is unrestricted, so it sees the account even when its
    // credential can't be found.
    if (!access.visible_credentials) return true;
    const auto row = rows.by_id(account.credential_id);
    // A failed lookup and a missing credential both hide the account.
    return row && *row && access.can_see((*row)->name);
}

bool account_usable_by(const vault::CredentialRows& rows, const vault::CallAccess& access, std::string_view capability,
                       const MailAccount& account) {
    // There is no shortcut for unrestricted calls here: the capability is checked against the
    // credential itself, so without one the answer is no.
    const auto row = rows.by_id(account.credential_id);
    return row && *row && access.can_see((*row)->name) && vault::capability_allowed_for_credential(**row, capability);
}

Result<MailAccount> choose_mail_account(const MailStore& store, const store::Settings& settings,
                                        const std::optional<std::string>& account_email,
                                        const std::function<bool(const MailAccount&)>& visible) {
    auto accounts = TRY(store.list_accounts());
    // Filtering comes first, so a hidden account that is asked for by name gets the same answer as
    // one that doesn't exist, and the address list in the last error can't reveal it.
    std::erase_if(accounts, [&](const auto& account) { return !visible(account); });
    if (accounts.empty()) return not_found("未配置任何邮箱账户（请先在 tavik 桌面端『邮件』页添加）");
    if (account_email) {
        const auto named = std::ranges::find_if(
            accounts, [&](const auto& account) { return equals_ignoring_ascii_case(account.email, *account_email); });
        // A wrong address is an error and never falls back to the default, which would make the
        // tool work on another mailbox.
        if (named == accounts.end()) return not_found("未找到邮箱账户 {}", *account_email);
        return *named;
    }
    // An unreadable setting, or a default that is gone or hidden, isn't an error; the choice goes
    // on below. With two visible accounts and a hidden default, the caller is asked to name one of
    // the two.
    if (const auto id = settings.get(default_account_setting); id && *id) {
        const auto chosen = std::ranges::find(accounts, **id, &MailAccount::id);
        if (chosen != accounts.end()) return *chosen;
    }
    if (accounts.size() == 1) return accounts.front();
    std::vector<std::string> emails;
    for (const auto& account : accounts) emails.push_back(account.email);
    return invalid_input(
        "有多个邮箱账户，请用 account_email 指定其一：{}。（也可在 tavik 桌面端『邮件』页把常用的那个设为默认发件邮箱，之后"
        "就不必每次指定）",
        join(emails, ", "));
}

}  // namespace tavik::mail
