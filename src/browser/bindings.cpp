/*
 * Keeps the table that ties a credential to at most one environment. `set` rewrites an
 * environment's rows in one transaction, and `check` reads the owner before a credential is
 * filled.
 */
#include "browser/bindings.h"

namespace tavik::browser {

Result<std::vector<CredentialBinding>> CredentialBindings::list() const {
    return db_.query<CredentialBinding>("SELECT credential_id, env_id FROM browser_cred_bindings");
}

Status CredentialBindings::set(const std::string& env_id, const std::vector<std::string>& credential_ids) {
    if (env_id == "default") return invalid_input("账号只能绑定到自建环境；默认环境里所有未绑定的账号都可直接使用");
    // An unknown environment ends the call before a row is touched.
    TRY(envs_.load(env_id));
    return db_.transaction([&]() -> Status {
        TRY(db_.execute("DELETE FROM browser_cred_bindings WHERE env_id = ?1", {env_id}));
        // The conflict clause moves a credential from its former environment, and makes an id
        // listed twice harmless.
        for (const auto& credential : credential_ids) {
            TRY(db_.execute(R"sql(
                INSERT INTO browser_cred_bindings (credential_id, env_id) VALUES (?1, ?2)
                ON CONFLICT(credential_id) DO UPDATE SET env_id = excluded.env_id)sql",
                            {credential, env_id}));
        }
        return {};
    });
}

Result<bool> CredentialBindings::check(const std::string& credential_id, const std::string& env_id,
                                       bool allow_cross) const {
    const auto owner = TRY(db_.query_one<std::string>(
        "SELECT env_id FROM browser_cred_bindings WHERE credential_id = ?1", {credential_id}));
    // False means that nothing is crossed: the credential is unbound or already belongs here.
    if (!owner || *owner == env_id) return false;
    if (allow_cross) return true;
    auto env = envs_.load(*owner);
    // When the owner can't be loaded, its id stands in for the name.
    const auto name = env ? env->name : *owner;
    return permission_denied("这个账号属于「{}」环境，在当前环境填充会让两个环境被关联；请到「{}」里使用它", name,
                             name);
}

}  // namespace tavik::browser
