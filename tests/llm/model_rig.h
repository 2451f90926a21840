#pragma once

#include "llm/chat_exchange.h"
#include "support/http_server.h"
#include "vault/test_vault.h"

namespace tavik::test {

/// A vault with its model profiles, a scripted model server on loopback, and the exchange that talks to it.
struct ModelRig {
    struct Options {
        /// The vendor whose preset the server stands in for, if any.
        std::string net::ServiceAddresses::*vendor = nullptr;
        llm::ChatTimeouts timeouts = {};
    };

    ModelRig() : ModelRig(Options{}) {}
    explicit ModelRig(Options options)
        : services([&] {
              net::ServiceAddresses addresses;
              if (options.vendor) addresses.*options.vendor = server.url("");
              return addresses;
          }()),
          exchange(http, profiles, presets, services, options.timeouts) {}

    TestVault box;
    llm::ProfileStore profiles{box.vault->db, box.vault->settings, box.vault->encryption, box.clock};
    HttpServer server;
    net::ServiceAddresses services;
    llm::PresetTable presets{services};
    net::AppProxy proxy;
    net::HttpClient http{proxy};
    llm::ChatExchange exchange;
};

}  // namespace tavik::test
