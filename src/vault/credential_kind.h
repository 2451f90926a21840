/*
 * Defines the kinds of credential and the text names under which rows store them.
 */
#pragma once

#include "base/record.h"

namespace tavik::vault {

enum class CredentialKind {
    GithubToken,
    GiteeToken,
    GitcodeToken,
    GitlabToken,
    HttpApi,
    HttpAuth,
    GenericPassword,
    S3Compatible,
    CodeSigning,
    MavenCentral,
    CargoRegistry,
    MqttBroker,
    MailAuthcode,
    MailOauth,
    Custom,
};
// Names pair with enumerators by position, so a new kind needs the same place in both lists.
TAVIK_ENUM(CredentialKind, "github_token", "gitee_token", "gitcode_token", "gitlab_token", "http_api", "http_auth",
           "generic_password", "s3_compatible", "code_signing", "maven_central", "cargo_registry", "mqtt_broker",
           "mail_authcode", "mail_oauth", "custom")

}  // namespace tavik::vault
