#pragma once

#include "gate/test_gate.h"
#include "support/http_server.h"
#include "tools/publishing/tools.h"

namespace tavik::tools {

/// The Maven tools with a stored Central credential, talking to a recording server in the Portal's place.
class MavenFixture : public testing::Test, public test::TestGate {
protected:
    static constexpr std::string_view password = "portal-password-123";

    MavenFixture() {
        services.maven_portal = server.url();
        services.maven_repository = server.url("/maven2");
        add_credential("central", test::CredentialKind::MavenCentral,
                       dump_json({{"namespace", "org.acme"},
                                  {"portal_username", "portal-user"},
                                  {"portal_password", password},
                                  {"gpg_key_id", "ABCD1234"},
                                  {"gpg_passphrase", " a&b "}}));
        install(maven_tools(maven));
    }

    test::HttpServer server;
    net::ServiceAddresses services;
    const gate::LocalPaths paths{home.folders()};
    MavenTools maven{vault->access, vault->rows, vault->credentials, http, services, paths, scheduler, home.path()};
};

}  // namespace tavik::tools
