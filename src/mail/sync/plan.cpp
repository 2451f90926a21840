#include "mail/sync/plan.h"

namespace tavik::mail::sync {
namespace {

constexpr int64_t largest_uid = std::numeric_limits<uint32_t>::max();

}  // namespace

std::string Mode::debug_form() const {
    return incremental ? fmt::format("Incremental {{ floor: {} }}", floor)
                       : fmt::format("Initial {{ wipe_local: {} }}", wipe_local);
}

Result<LocalView> local_view(store::Database& db, std::string_view account_id, std::string_view folder) {
    using Row = std::pair<int64_t, std::optional<int64_t>>;
    const auto rows = TRY(db.query("SELECT uid, uid_validity FROM mail_messages WHERE account_id = ?1 AND folder = ?2",
                                   {account_id, folder}, [](store::Row& row) {
                                       auto uid = row.next<int64_t>();
                                       return Row{uid, row.next<std::optional<int64_t>>()};
                                   }));
    LocalView view;
    std::set<int64_t> validities;
    for (const auto& [uid, validity] : rows) {
        if (uid >= 0 && uid <= largest_uid) view.uids.insert(uid);
        if (validity) validities.insert(*validity);
    }
    if (validities.size() == 1 && *validities.begin() >= 0 && *validities.begin() <= largest_uid) {
        view.validity = LocalView::Validity::One;
        view.stored_validity = *validities.begin();
    } else if (!validities.empty()) {
        view.validity = LocalView::Validity::Inconsistent;
    }
    return view;
}

Mode decide(const LocalView& local, const imap::MailboxState& state) {
    if (local.uids.empty()) return {};
    const Mode incremental{.incremental = true, .floor = *local.uids.begin()};
    switch (local.validity) {
        case LocalView::Validity::None:
            return incremental;
        case LocalView::Validity::One:
            if (!state.uid_validity || *state.uid_validity == local.stored_validity) return incremental;
            return {.wipe_local = true};
        case LocalView::Validity::Inconsistent:
            return {.wipe_local = true};
    }
    return {.wipe_local = true};
}

bool may_announce(const Mode& mode, const LocalView& local, int64_t uid) {
    if (!mode.incremental) return !mode.wipe_local;
    return local.uids.empty() || uid > *local.uids.rbegin();
}

}  // namespace tavik::mail::sync
