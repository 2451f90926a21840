/*
 * Gives a test one vault whose maintenance features run on a clock, a clipboard and an HTTP server
 * that the test controls. Commands go in through the harness, and timed rounds run when pass moves
 * the clock and settles the scheduler. Notices the features send land in one shared list. The
 * features are built from members declared above them, so the order of declaration is also the
 * order of setup.
 */
#pragma once

#include "base/text.h"
#include "desktop/headless.h"
#include "maintenance/maintenance.h"
#include "support/command_harness.h"
#include "support/http_server.h"
#include "support/programs.h"
#include "vault/test_vault.h"

namespace tavik::test {

using testing::ElementsAre;
using testing::Field;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

/// An empty vault with the maintenance commands and rounds. The person has just proved who they are.
class MaintainedVault : public TestVault, public CommandHarness {
public:
    MaintainedVault() {
        features.register_commands(table);
        // Connected before start, so that a notice sent while starting would be caught as well.
        notice_listening =
            features.noticed.connect([this](desktop::NoticeInput notice) { notices.append(notice.text); });
        features.start(scheduler);
        reveal_window.open();
    }
    ~MaintainedVault() {
        // Stopped here because members are destroyed only after this body, and work still queued
        // may refer to them.
        serial.stop();
        pool.stop();
    }

    void pass(Duration time) {
        // The clock jumps the whole time at once. Settling comes second, so that work now due has
        // run before the caller checks.
        clock.advance(time);
        scheduler.settle();
    }

    void sql(std::string_view statements) const { must(vault->db.execute_batch(statements)); }
    vault::CredentialMeta credential(std::string_view name) const { return must(vault->rows.named(name)); }

    std::string add_folder(std::string name, std::optional<std::string> parent = std::nullopt) const {
        return call("vault_create_folder", {{"input", {{"name", name}, {"parent_id", to_json(parent)}}}})["id"];
    }

    /// Such as "Work/Cloud"; empty for a credential in no folder.
    std::string folder_of(std::string_view name) const {
        const auto folders = must(from_json<std::vector<maintenance::FolderRecord>>(call("vault_list_folders")));
        std::string path;
        // Climbs from the credential's own folder to the top, putting each parent in front: first
        // "Cloud", then "Work/Cloud".
        for (auto id = credential(name).folder_id; id;) {
            const auto& folder = *std::ranges::find(folders, *id, &maintenance::FolderRecord::id);
            path = path.empty() ? folder.name : folder.name + "/" + path;
            id = folder.parent_id;
        }
        return path;
    }

    Shared<std::vector<std::string>> notices;
    Scheduler scheduler{clock, pool};
    HeadlessClipboard clipboard;
    desktop::SecretClipboard secret_clipboard{clipboard, scheduler};
    desktop::RevealWindow reveal_window{clock};
    desktop::InterfaceSettings settings{home.folders().app_data()};
    /// Stands for every outside service, each under a path of its name.
    HttpServer server;
    net::AppProxy proxy;
    net::HttpClient http{proxy};
    // Has to stay below the server, because services() asks it for URLs while this member is being
    // built.
    maintenance::Maintenance features{
        {*vault, reveal_window, secret_clipboard, settings, http, services(), home.path(), clock}};

private:
    net::ServiceAddresses services() const {
        net::ServiceAddresses addresses;
        for (const auto& [name, address] : net::named_services)
            addresses.*address = server.url(fmt::format("/{}", name));
        return addresses;
    }
    // The last member is destroyed first, so this goes before the features and the list its
    // callback writes to.
    Connection notice_listening;
};

}  // namespace tavik::test
