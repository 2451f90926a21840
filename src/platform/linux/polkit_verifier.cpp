#include "platform/linux/polkit_verifier.h"

#include "platform/linux/bus.h"

namespace tavik::platform {
namespace {

constexpr BusAddress authority{"org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                               "org.freedesktop.PolicyKit1.Authority"};

enum class Interaction : guint32 { None, Allowed };

struct Verdict {
    gboolean authorized = false;
    gboolean would_ask = false;
};

Result<Verdict> check(VerificationPurpose purpose, Interaction interaction, std::stop_token stop) {
    const auto bus = TRY(Bus::system());
    const char* action = purpose == VerificationPurpose::RevealSecrets ? "com.brontex.tavik.reveal-secrets"
                                                                       : "com.brontex.tavik.reset-app-lock";
    BusCall call{.method = "CheckAuthorization", .reply_type = "((bba{ss}))", .stop = std::move(stop)};
    call.arguments = g_variant_new_parsed("(('system-bus-name', {'name': <%s>}), %s, @a{ss} {}, %u, '')",
                                          g_dbus_connection_get_unique_name(bus.get()), action, interaction);
    if (interaction == Interaction::Allowed) call.timeout.reset();

    const auto reply = TRY(bus.call(authority, call));
    Verdict verdict;
    g_variant_get(reply.get(), "((bba{ss}))", &verdict.authorized, &verdict.would_ask, nullptr);
    return verdict;
}

/// polkit waves root through, and a local rule may do the same for anyone. That proves nothing about who is there.
Result<bool> asks_for_a_password(VerificationPurpose purpose, std::stop_token stop) {
    const auto verdict = TRY(check(purpose, Interaction::None, std::move(stop)));
    return verdict.would_ask && !verdict.authorized;
}

}  // namespace

Result<bool> PolkitVerifier::is_available(std::stop_token stop) {
    return asks_for_a_password(VerificationPurpose::RevealSecrets, std::move(stop));
}

Result<bool> PolkitVerifier::verify(VerificationPurpose purpose, std::stop_token stop) {
    if (!TRY(asks_for_a_password(purpose, stop))) return custom_error("polkit 不会向当前用户询问密码");
    return TRY(check(purpose, Interaction::Allowed, stop)).authorized != 0;
}

}  // namespace tavik::platform
