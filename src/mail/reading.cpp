/*
 * Serves a message's body and its attachments to the pages, from the cache when it holds a body
 * and otherwise from the raw mail on the server. read() calls load(), which yields a body with its
 * attachment rows, and may then swap remote pictures for embedded ones and cache the result.
 * download() starts from an attachment row, fetches the mail again and picks the attachment by the
 * position that load() stored in part_id. Both paths therefore depend on the parser listing a
 * mail's attachments in the same order each time. Flag changes for the server go through
 * FlagPushes, whose work runs in the task pool while the caller moves on.
 */
#include "mail/reading.h"

#include "base/file_names.h"
#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "mail/imap/command.h"
#include "mail/message_body.h"

namespace tavik::mail {
namespace {

constexpr Logger logger{"tavik_lib::services::mail"};
// Shared by both SELECTs and the INSERT. The order matters: attachment_from reads by position, and
// the INSERT binds ?1 to ?7 in this sequence, so a change here must be made in those places too.
constexpr std::string_view attachment_columns = "id, message_id, filename, mime, size, part_id, cache_path";
constexpr mode_t downloaded_file_mode = 0644;

/// An attachment's name is the sender's, and the pages offer it as where to save: it names no other folder.
std::optional<std::string> offered_name(const std::optional<std::string>& given) {
    return given ? safe_file_name(*given) : std::nullopt;
}

// Each next() takes the following column, so these statements must stay in the order of
// attachment_columns. Swapping two of the same type would compile and silently mix up the fields.
MailAttachment attachment_from(store::Row& row) {
    MailAttachment attachment;
    attachment.id = row.next<std::string>();
    attachment.message_id = row.next<std::string>();
    // Rows cached before names were reduced are reduced as they are read.
    attachment.filename = offered_name(row.next<std::optional<std::string>>());
    attachment.mime = row.next<std::optional<std::string>>();
    attachment.size = row.next<std::optional<int64_t>>();
    attachment.part_id = row.next<std::optional<std::string>>();
    attachment.cache_path = row.next<std::optional<std::string>>();
    return attachment;
}

// Both columns are overwritten together. A caller that changed one half must pass the other as
// well, as read() does with the text after embedding pictures in the HTML.
Status store_body(store::Database& db, std::string_view id, const std::optional<std::string>& text,
                  const std::optional<std::string>& html) {
    TRY(db.execute("UPDATE mail_messages SET body_text = ?2, body_html = ?3 WHERE id = ?1", {id, text, html}));
    return {};
}

}  // namespace

void FlagPushes::start(std::string account_id, std::vector<FlagGroup> groups, PushedFlag flag, bool on) const {
    // A group without a UID to name would give the server nothing to act on, so it is dropped
    // before any lookup. If no group is left, no task is started.
    std::erase_if(groups, [](const auto& group) { return imap::uid_set_string(group.uids).empty(); });
    if (groups.empty()) return;
    // Taken now, beside the UIDs: a synchronisation that rebuilds the folder before the push runs must not lend
    // them the new mailbox's UIDVALIDITY.
    for (auto& group : groups) {
        auto validities = store_.folder_uid_validities(account_id, group.folder);
        if (!validities) {
            logger.warn("{} 同步到服务器失败（本地已改）: folder={}: {}",
                        flag == PushedFlag::Seen ? "\\Seen" : "\\Flagged", group.folder, validities.error().text);
            // One failed lookup gives up the push for all the groups, including those already
            // looked up. Only the log tells of it, as start() returns nothing.
            return;
        }
        group.uid_validities = std::move(*validities);
    }
    // The task owns its copies of the account and the groups but holds a bare `this`, so this
    // object and the server it refers to must outlive the task.
    pool_.spawn([this, account_id = std::move(account_id), groups = std::move(groups), flag, on](std::stop_token stop) {
        server_.push_flag(account_id, groups, flag, on, stop);
    });
}

Result<std::vector<MailAttachment>> MessageReader::attachments_of(std::string_view message_id) const {
    return store_.db().query(fmt::format("SELECT {} FROM mail_attachments WHERE message_id = ?1", attachment_columns),
                             {message_id}, attachment_from);
}

Result<MailBody> MessageReader::load(std::string_view message_id, std::stop_token stop) const {
    const auto message = TRY(store_.get_cached_message(message_id));
    if (!message) return not_found("邮件 {} 不存在", message_id);
    const auto cached = TRY(store_.read_cached_body(message_id));
    // A row with neither text nor HTML counts as not cached, so such a message goes through the
    // fetch below each time it is opened.
    if (cached && (cached->text || cached->html)) {
        // Guarded so that reopening a read message starts no further push. The local flag is set
        // first: if that fails, load() returns the error and the server is not told.
        if (!message->is_read) {
            TRY(store_.set_message_read_flag(message_id, true));
            pushes_.start(message->account_id, {{message->folder, {message->uid}}}, PushedFlag::Seen, true);
        }
        auto attachments = TRY(attachments_of(message_id));
        return MailBody{cached->text, cached->html, std::move(attachments)};
    }

    // BODY[] marks the message read on the server: the user is opening it.
    const auto raw = TRY(server_.fetch_raw(*message, false, stop));
    const auto parsed = parse_message(raw);
    MailBody body;
    std::vector<MailAttachment> found;
    if (parsed) {
        body.body_text = parsed->text;
        // Pictures that the HTML refers to by content id are put in before the body is stored, so
        // a cached read needs no parts of the mail to show them.
        if (parsed->html) body.body_html = inline_cid_images(*parsed->html, parsed->content_id_parts);
        // part_id is the zero-based position in the parser's list, written as text: the third
        // attachment gets "2", and download() turns that back into index 2.
        for (size_t i = 0; i < parsed->attachments.size(); ++i) {
            const auto& attachment = parsed->attachments[i];
            found.push_back({.id = new_uuid(),
                             .message_id = std::string(message_id),
                             .filename = offered_name(attachment.filename),
                             .mime = attachment.mime,
                             .size = static_cast<int64_t>(attachment.content.size()),
                             .part_id = std::to_string(i),
                             .cache_path = std::nullopt});
        }
    }
    TRY(store_body(store_.db(), message_id, body.body_text, body.body_html));
    // Only the local flag is set here, unlike in the cached branch: the fetch above has already
    // marked the message on the server.
    TRY(store_.set_message_read_flag(message_id, true));
    // A body fetched again after trimming keeps the ids and paths of its first fetch.
    body.attachments = TRY(attachments_of(message_id));
    // Rows from an earlier fetch win and `found` is dropped with its fresh ids, so ids that a page
    // already holds stay valid and no duplicate rows arise.
    if (!body.attachments.empty()) return body;
    for (const auto& a : found) {
        (void)store_.db().execute(
            fmt::format("INSERT INTO mail_attachments ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", attachment_columns),
            {a.id, a.message_id, a.filename, a.mime, a.size, a.part_id, a.cache_path});
    }
    body.attachments = std::move(found);
    return body;
}

Result<MailBody> MessageReader::read(std::string_view message_id, bool load_remote_images, std::stop_token stop) const {
    auto body = TRY(load(message_id, stop));
    if (!load_remote_images || !body.body_html) return body;
    // embed() gets a copy, which leaves the original HTML here for the comparison below.
    auto embedded = images_.embed(*body.body_html, stop);
    // Taken before the early return, so that the reasons reach the reader even when no picture
    // could be embedded and the HTML is unchanged.
    body.refused_images = std::move(embedded.refused);
    if (embedded.html == *body.body_html) return body;
    // The embedded HTML replaces the cached copy, so later reads show these pictures without
    // asking for them. The result of storing it is ignored because the body in hand is complete
    // either way.
    body.body_html = std::move(embedded.html);
    (void)store_body(store_.db(), message_id, body.body_text, body.body_html);
    return body;
}

Result<int64_t> MessageReader::download(std::string_view attachment_id, const std::string& destination,
                                        std::stop_token stop) const {
    const auto row =
        TRY(store_.db().query_one(fmt::format("SELECT {} FROM mail_attachments WHERE id = ?1", attachment_columns),
                                  {attachment_id}, attachment_from));
    if (!row) return not_found("附件 {} 不存在", attachment_id);
    // A missing part_id and one that is not a number end alike, as invalid input, before anything
    // is fetched.
    const auto place = row->part_id ? parse_number<size_t>(*row->part_id) : std::nullopt;
    if (!place) return invalid_input("附件缺少序号，无法定位");
    const auto message = TRY(store_.get_cached_message(row->message_id));
    if (!message) return not_found("附件所属邮件 {} 不存在", row->message_id);

    const auto raw = TRY(server_.fetch_raw(*message, true, stop));
    const auto parsed = parse_message(raw);
    if (!parsed) return custom_error("邮件原文解析失败");
    // The position comes from the database and the list from a new parse, so it is checked before
    // indexing. With two attachments, positions 0 and 1 pass and 2 is not found.
    if (*place >= parsed->attachments.size()) return not_found("邮件中未找到第 {} 个附件", *place);
    const auto& content = parsed->attachments[*place].content;
    // Written beside the destination and renamed over it: a failure never leaves half a file there.
    const auto written = write_file_atomically(destination, content, downloaded_file_mode);
    if (!written) return custom_error("写入附件到 '{}' 失败: {}", destination, written.error().text);
    (void)store_.db().execute("UPDATE mail_attachments SET cache_path = ?2 WHERE id = ?1",
                              {attachment_id, destination});
    logger.info("附件已下载: id={} → {} ({} 字节)", attachment_id, destination, content.size());
    return static_cast<int64_t>(content.size());
}

}  // namespace tavik::mail
