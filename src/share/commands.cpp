/*
 * Registers the sharing commands that the pages call and connects each to the code that does the
 * work. The stores are built anew on `share.db` for each call, so no state stays in them between
 * commands. Quick database commands are registered as sync, while work on pack files is async and
 * goes through `as_task`. Creating and extracting also take a stop token and report progress as
 * events. The lambdas hold `share` by reference, so it must outlive the table.
 */
#include "base/log.h"
#include "share/feature.h"
#include "share/passphrase_words.h"
#include "share/receiving.h"

namespace tavik::share {
namespace {

using std::optional;
using std::string;
using std::vector;

constexpr Logger logger{"tavik_lib::commands::share"};
constexpr std::string_view task_failed = "后台任务执行失败: ";

struct ProgressPayload {
    string phase;
    uint64_t done = 0;
    uint64_t total = 0;
};
TAVIK_RECORD(ProgressPayload, phase, done, total)

/// Sends a run's progress: its first and last report of each phase always, and in between one every 100 ms, since a
/// gibibyte makes sixteen thousand reports and the pages need a few a second.
class ProgressEvents {
public:
    explicit ProgressEvents(const Events& events) : events_(events) {}

    // A report dropped here is not queued; the next one that passes carries newer numbers. After
    // one sent at 0 ms, a middle report at 40 ms is dropped and one at 105 ms goes out, and the
    // next wait counts from 105. A total of 0 makes `done >= total` true, so such reports are
    // always sent.
    void operator()(std::string_view phase, uint64_t done, uint64_t total) {
        const auto now = std::chrono::steady_clock::now();
        const bool bound = done == 0 || done >= total || phase != phase_;
        if (!bound && now - sent_at_ < interval) return;
        phase_ = phase;
        sent_at_ = now;
        // A failed event is only logged, so that it cannot break off the pack or extraction that
        // is reporting.
        try {
            events_.emit("share://progress", ProgressPayload{string(phase), done, total});
        } catch (const std::exception& failure) {
            logger.debug("发送 share 进度事件失败: {}", failure.what());
        }
    }

private:
    static constexpr auto interval = std::chrono::milliseconds(100);

    const Events& events_;
    // The phase last sent, not last reported; a differing phase lets a report through at once.
    string phase_;
    std::chrono::steady_clock::time_point sent_at_;
};

void register_identity_commands(CommandTable& table, Share& share) {
    table.sync("share_generate_password", {}, [] { return passphrase_words(); });
    table.sync("share_identity_get", {},
               [&share] { return IdentityStore(share.db, share.encryption).get_or_create(); });
    table.sync("share_identity_regenerate", {},
               [&share] { return IdentityStore(share.db, share.encryption).regenerate(); });
}

void register_contact_commands(CommandTable& table, Share& share) {
    table.sync("share_contact_add", {"name", "code", "note"},
               [&share](string name, string code, optional<string> note) {
                   return ShareContacts(share.db).add(name, code, std::move(note));
               });
    table.sync("share_contact_list", {}, [&share] { return ShareContacts(share.db).list(); });
    table.sync("share_contact_rename", {"id", "name"},
               [&share](string id, string name) { return ShareContacts(share.db).rename(id, name); });
    table.sync("share_contact_delete", {"id"}, [&share](string id) { return ShareContacts(share.db).remove(id); });
}

void register_pack_commands(CommandTable& table, Share& share) {
    table.sync("share_pack_list", {}, [&share] { return ShareLedger(share.db).list(); });
    table.sync("share_pack_forget", {"id"}, [&share](string id) { return ShareLedger(share.db).forget(id); });
    // The names stand for the lambda's parameters in order; the stop token comes last and has no
    // name in the list.
    table.async("share_pack_create",
                {"items", "password", "dest", "note", "recipientNote", "passwordHint", "expiresAt", "recipientIds"},
                [&share](vector<ShareItemInput> items, Secret password, string dest, optional<string> note,
                         optional<string> recipient_note, optional<string> hint, optional<string> expires_at,
                         vector<string> recipient_ids, std::stop_token stop) {
                    return as_task(task_failed, [&] {
                        // The fields are filled by position, in another order than the parameters
                        // above. Four of them are `optional<string>`, so two swapped by mistake
                        // would still compile.
                        const SharePackRequest request{
                            std::move(items), std::move(password),       std::move(dest), std::move(recipient_ids),
                            std::move(note),  std::move(recipient_note), std::move(hint), std::move(expires_at)};
                        ProgressEvents progress(share.events);
                        // The exit's stop ends it soon, and what it wrote goes with it.
                        return share.creation().create(request, std::ref(progress), "desktop-ui", std::move(stop));
                    });
                });
    // Inspecting needs neither password nor identity, unlike the check below, which is given both.
    table.async("share_pack_inspect", {"path"},
                [](string path) { return as_task(task_failed, [&] { return inspect_share_pack(path); }); });
    table.async("share_pack_check", {"path", "password"}, [&share](string path, Secret password) {
        return as_task(task_failed, [&] {
            return check_share_pack(path, password, IdentityStore(share.db, share.encryption).secret_for_opening());
        });
    });
    table.async(
        "share_pack_extract", {"path", "password", "destDir"},
        [&share](string path, Secret password, string dest, std::stop_token stop) {
            return as_task(task_failed, [&] {
                const auto identity = IdentityStore(share.db, share.encryption).secret_for_opening();
                ProgressEvents progress(share.events);
                // The extraction reports two numbers only, so this adds the phase. It refers to
                // the one `progress` object, whose throttle state must last for the whole run.
                const auto reported = [&progress](uint64_t done, uint64_t total) { progress("extract", done, total); };
                return extract_share_pack(path, password, identity, dest, reported, share.staging, std::move(stop));
            });
        });
}

}  // namespace

void register_share_commands(CommandTable& table, Share& share) {
    register_identity_commands(table, share);
    register_contact_commands(table, share);
    register_pack_commands(table, share);
}

}  // namespace tavik::share
