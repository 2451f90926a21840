#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/record.h"

namespace tavik::desktop {

enum class NoticeLevel { Info, Warn };
TAVIK_ENUM(NoticeLevel, "info", "warn")

enum class NoticeIcon { Ai, Approval, Lock, Unlock, Mail, Key, Warn };
TAVIK_ENUM(NoticeIcon, "ai", "approval", "lock", "unlock", "mail", "key", "warn")

struct NoticeInput {
    std::string text;
    std::optional<std::string> sub;
    /// What may be shown while the app is locked; without it, nothing is.
    std::optional<std::string> lock_text;
    /// The page that a click opens in the main window.
    std::optional<std::string> route;
    /// Notices with one key that follow each other closely become one.
    std::optional<std::string> key;
    NoticeLevel level = NoticeLevel::Info;
    bool sticky = false;
    NoticeIcon icon = NoticeIcon::Ai;
};

struct Notice : NoticeInput {
    uint64_t id = 0;
    uint32_t count = 1;
    /// Not for a locked screen.
    bool is_private = false;
    Duration updated_at{};
    Duration expires_at{};
};
TAVIK_RECORD(Notice, id, level, icon, text, (sub, omit_empty), count)

/// The few notices on show, oldest first. Times are the clock's uptime.
class NoticeList {
public:
    const std::vector<Notice>& items() const { return items_; }

    void add(NoticeInput input, Duration now);
    std::optional<Notice> take(uint64_t id);
    /// Nothing expires under the pointer, nor just after it has left.
    void set_hovered(bool hovered, Duration now);
    /// Whether anything went.
    bool drop_stale(Duration now, bool app_locked);

private:
    std::vector<Notice> items_;
    uint64_t next_id_ = 1;
    bool hovered_ = false;
};

}  // namespace tavik::desktop
