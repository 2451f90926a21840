/*
 * Shared fixture that puts the storage tools and the browser's commands on one transport, clock
 * and vault, with waits recorded instead of slept. The commands are registered on construction,
 * but the tools are installed by connect, which a test has to call before it uses tool or command.
 */
#pragma once

#include <fcntl.h>

#include "base/text.h"
#include "gate/test_gate.h"
#include "storage/commands.h"
#include "storage/tools/tools.h"
#include "support/command_harness.h"
#include "support/http_server.h"
#include "support/programs.h"

namespace tavik::test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

/// The storage tools behind the gate, and the browser's commands, all using the credential "store".
struct TestStorage : testing::Test, TestGate {
    TestStorage() { storage::register_storage_commands(page.table, user_access, transport); }

    void connect(std::string endpoint, std::string secret = "the-secret-access-key") {
        const Json value = {{"endpoint", endpoint},
                            {"access_key_id", "S3RVER"},
                            {"secret_access_key", secret},
                            {"default_bucket", "main"},
                            {"public_base_url", "https://files.example/ "}};
        add_credential("store", CredentialKind::S3Compatible, dump_json(value));
        install(storage::storage_tools(tools));
    }

    // Whatever credential the test names is overwritten. Tools spell the argument credential_name,
    // the commands credentialName.
    std::string tool(const std::string& name, Json args = Json::object()) {
        args["credential_name"] = "store";
        return answer(name, args);
    }

    /// The result as JSON text, or the failure.
    std::string command(const std::string& name, Json args = Json::object()) {
        args["credentialName"] = "store";
        const auto result = page.invoke(name, args);
        return result ? dump_json(*result) : string_at(result.error(), "message").value_or(dump_json(result.error()));
    }

    /// Sparse, with a mark at each end.
    std::string large_file(uint64_t size) {
        // The file is stretched to four bytes short of the size, then the four of the end mark are
        // appended. A size under 9 would cut into the first mark.
        const auto path = home.write("large.bin", "first");
        fs::resize_file(path, size - 4);
        must(write_all(must(open_file(path, O_WRONLY | O_APPEND)), "last"));
        return path;
    }

    HttpServer server;
    std::vector<Duration> pauses;
    // Members are built in the order declared: the downloader goes into the transport, and the
    // transport and paths into the tools.
    net::Downloader downloader{http};
    // Returning true at once lets retries go on without delay, and the lengths asked for stay in
    // pauses.
    const storage::Transport transport{http, downloader, clock, [this](Duration time, std::stop_token) {
                                           pauses.push_back(time);
                                           return true;
                                       }};
    const gate::LocalPaths paths{home.folders()};
    const storage::StorageTools tools{
        vault->access, transport, {http, clock, "http://monitor.tencentcloudapi.com"}, paths};
    const vault::UserAccess user_access{vault->rows, vault->encryption, vault->leak_watch, clock};
    CommandHarness page;
};

}  // namespace tavik::test
