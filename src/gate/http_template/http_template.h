#pragma once

#include <map>

#include "gate/capability.h"
#include "gate/tool.h"
#include "net/http_client.h"

namespace tavik::gate {

/// One HTTP request that the user describes. The URL, the header values and the body may hold placeholders.
struct HttpTemplateConfig {
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body_template;
    /// Dotted paths into a JSON answer whose values the agent must not see.
    std::vector<std::string> redact_paths;
    std::string secret_ref;
    std::vector<std::string> allowed_env;
};
TAVIK_RECORD(HttpTemplateConfig, method, url, (headers, defaulted), body_template, (redact_paths, defaulted),
             secret_ref, (allowed_env, defaulted))

/// Makes the executors of HTTP-template capabilities.
struct HttpTemplates {
    const vault::AccessChain& access;
    const vault::LeakWatch& leak_watch;
    const net::HttpClient& http;

    /// A schema that is not JSON is replaced by one that takes any arguments.
    Builtin executor(std::string name, std::string description, std::string_view input_schema,
                     HttpTemplateConfig config) const;
};

}  // namespace tavik::gate
