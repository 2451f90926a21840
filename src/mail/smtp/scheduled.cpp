#include "mail/smtp/scheduled.h"

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};

constexpr std::string_view sending_status = "sending";
constexpr std::string_view interrupted_text =
    "程序在发送这封邮件时退出，无法确认它是否已经发出，为免重复发送不再自动重发；请到发件箱或已发送里核对";

struct DueRow {
    std::string id;
    std::string payload;
};
TAVIK_RECORD(DueRow, id, payload)

}  // namespace

Result<ScheduledMail> ScheduledSending::schedule(const SendMailInput& input, int64_t scheduled_at) const {
    TRY(store_.get_account(input.account_id));
    if (scheduled_at <= clock_.unix_seconds()) return invalid_input("定时时间必须晚于当前时间");
    if (input.to.empty()) return invalid_input("收件人不能为空");
    ScheduledMail row{.id = new_uuid(),
                      .account_id = input.account_id,
                      .to_summary = join(input.to, ", "),
                      .subject = input.subject,
                      .scheduled_at = scheduled_at,
                      .created_at = clock_.unix_seconds(),
                      .status = "pending"};
    TRY(store_.db().execute(
        "INSERT INTO mail_scheduled (id, account_id, payload, to_summary, subject, scheduled_at, created_at, status) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')",
        {row.id, row.account_id, dump_record(input), *row.to_summary, *row.subject, row.scheduled_at, row.created_at}));
    logger.info("已入队定时邮件: id={} scheduled_at={}", row.id, row.scheduled_at);
    return row;
}

Result<std::vector<ScheduledMail>> ScheduledSending::list() const {
    return store_.db().query<ScheduledMail>(
        "SELECT id, account_id, to_summary, subject, scheduled_at, created_at, status, error FROM mail_scheduled "
        "WHERE status = 'pending' ORDER BY scheduled_at ASC");
}

Result<bool> ScheduledSending::cancel(std::string_view id) const {
    return TRY(store_.db().execute("DELETE FROM mail_scheduled WHERE id = ?1", {id})) > 0;
}

void ScheduledSending::settle_interrupted() const {
    const auto settled =
        store_.db().execute("UPDATE mail_scheduled SET status = 'failed', error = ?1 WHERE status = ?2",
                            {interrupted_text, sending_status});
    if (!settled) logger.warn("标记上次中断的定时邮件失败: {}", settled.error().text);
}

std::optional<std::string> ScheduledSending::claim(const std::string& id) const {
    auto& db = store_.db();
    auto claimed = db.transaction([&]() -> Result<std::optional<std::string>> {
        auto payload = TRY(
            db.query_one<std::string>("SELECT payload FROM mail_scheduled WHERE id = ?1 AND status = 'pending'", {id}));
        if (!payload) return std::nullopt;
        TRY(db.execute("UPDATE mail_scheduled SET status = ?2 WHERE id = ?1", {id, sending_status}));
        return payload;
    });
    // Unclaimed, it is not sent: a later round tries again.
    if (!claimed) return std::nullopt;
    return std::move(*claimed);
}

void ScheduledSending::mark_scheduled_result(const std::string& id, std::string_view status,
                                             const std::optional<std::string>& error,
                                             std::optional<int64_t> sent_at) const {
    (void)store_.db().execute("UPDATE mail_scheduled SET status = ?2, error = ?3, sent_at = ?4 WHERE id = ?1",
                              {id, status, error, sent_at});
}

size_t ScheduledSending::run_round(std::stop_token stop) {
    const auto due = store_.db().query<DueRow>(
        "SELECT id, payload FROM mail_scheduled WHERE status = 'pending' AND scheduled_at <= ?1 "
        "ORDER BY scheduled_at ASC",
        {clock_.unix_seconds()});
    if (!due) {
        logger.warn("查询到期定时邮件失败: {}", due.error().text);
        return 0;
    }
    size_t count = 0;
    for (const auto& row : *due) {
        if (stop.stop_requested()) break;
        {
            const std::lock_guard lock(sent_mutex_);
            if (sent_ids_.contains(row.id)) continue;
        }
        // Read again now: the row may have been cancelled since the round began.
        const auto payload = claim(row.id);
        if (!payload) continue;
        const auto input = parse_record<SendMailInput>(*payload);
        if (!input) {
            mark_scheduled_result(row.id, "failed", fmt::format("载荷解析失败: {}", input.error().text), {});
            continue;
        }
        const auto sent_mail = sender_.send_mail_smtp(*input, stop);
        if (sent_mail) {
            {
                const std::lock_guard lock(sent_mutex_);
                sent_ids_.insert(row.id);
            }
            mark_scheduled_result(row.id, "sent", {}, clock_.unix_seconds());
            ++count;
        } else {
            const auto text = sent_mail.error().message();
            mark_scheduled_result(row.id, "failed", text, {});
            logger.warn("定时邮件发送失败 (id={}): {}", row.id, text);
        }
    }
    if (count > 0) sent.emit(count);
    return count;
}

}  // namespace tavik::mail
