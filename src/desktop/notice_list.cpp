/*
 * Keeps a short vector of notices ordered by their latest update, merges repeats and works out
 * when each one expires. It reads no clock and takes no lock: callers pass the time in and must
 * serialise the calls.
 */
#include "desktop/notice_list.h"

#include <algorithm>

namespace tavik::desktop {
namespace {

constexpr size_t max_notices = 3;
constexpr Duration merge_window = 3s;
constexpr Duration info_life = 4s;
constexpr Duration warn_life = 10s;
constexpr Duration grace_after_hover = 2s;

// The new notice replaces the earlier one but keeps its id, so a click on the row already shown
// still finds it. Private and sticky carry over once set. An Info that follows a Warn stays a
// Warn, icon included.
void inherit(Notice& notice, const Notice& earlier) {
    notice.id = earlier.id;
    notice.count = earlier.count + 1;
    notice.is_private |= earlier.is_private;
    notice.sticky |= earlier.sticky;
    if (!notice.route) notice.route = earlier.route;
    if (notice.level == NoticeLevel::Warn) return;
    notice.level = earlier.level;
    notice.icon = earlier.icon;
}

}  // namespace

void NoticeList::add(NoticeInput input, Duration now) {
    Notice notice{std::move(input)};
    notice.is_private = notice.lock_text != notice.text;

    // The window runs from the last update, not the first: equal keys at 0 s, 3 s and 6 s end as
    // one notice with count 3. A notice without a key never merges.
    const auto earlier = std::ranges::find_if(items_, [&](const Notice& item) {
        return notice.key && item.key == notice.key && now - item.updated_at <= merge_window;
    });
    if (earlier == items_.end()) {
        notice.id = next_id_++;
    } else {
        inherit(notice, *earlier);
        items_.erase(earlier);
    }

    // Chosen after the merge, which may have raised the level to Warn.
    const auto life = notice.level == NoticeLevel::Warn ? warn_life : info_life;
    notice.updated_at = now;
    notice.expires_at = notice.sticky ? Duration::max() : now + life;
    items_.push_back(std::move(notice));
    // The oldest goes even if it is sticky. One add exceeds the limit by one at most, so one erase
    // is enough.
    if (items_.size() > max_notices) items_.erase(items_.begin());
}

std::optional<Notice> NoticeList::take(uint64_t id) {
    const auto found = std::ranges::find(items_, id, &Notice::id);
    if (found == items_.end()) return std::nullopt;
    auto notice = std::move(*found);
    items_.erase(found);
    // A strip that vanishes under the pointer never hears it leave.
    if (items_.empty()) hovered_ = false;
    return notice;
}

void NoticeList::set_hovered(bool hovered, Duration now) {
    if (std::exchange(hovered_, hovered) && !hovered) {
        // Only ever extends: when the pointer leaves at 9 s, an expiry of 10 s becomes 11 s and
        // one of 15 s stays.
        for (auto& item : items_) item.expires_at = std::max(item.expires_at, now + grace_after_hover);
    }
}

bool NoticeList::drop_stale(Duration now, bool app_locked) {
    const auto dropped = std::erase_if(items_, [&](const Notice& item) {
        // Locking removes private notices even under the pointer; hovering holds back expiry only.
        return (app_locked && item.is_private) || (!hovered_ && item.expires_at <= now);
    });
    if (items_.empty()) hovered_ = false;
    return dropped > 0;
}

}  // namespace tavik::desktop
