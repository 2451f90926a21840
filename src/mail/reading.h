#pragma once

#include "base/tasks.h"
#include "mail/mail_server.h"
#include "mail/remote_images.h"

namespace tavik::mail {

struct MailAttachment {
    std::string id;
    std::string message_id;
    std::optional<std::string> filename;
    std::optional<std::string> mime;
    std::optional<int64_t> size;
    std::optional<std::string> part_id;
    std::optional<std::string> cache_path;
};
TAVIK_CAMEL_RECORD(MailAttachment, id, message_id, filename, mime, size, part_id, cache_path)

struct MailBody {
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::vector<MailAttachment> attachments;
    /// The remote pictures that were asked for and could not be shown.
    std::vector<RefusedImage> refused_images = {};
};
TAVIK_CAMEL_RECORD(MailBody, body_text, body_html, attachments, refused_images)

/// Starts flag pushes that nobody waits for.
class FlagPushes {
public:
    FlagPushes(const MailStore& store, const MailServer& server, TaskPool& pool)
        : store_(store), server_(server), pool_(pool) {}

    void start(std::string account_id, std::vector<FlagGroup> groups, PushedFlag flag, bool on) const;

private:
    const MailStore& store_;
    const MailServer& server_;
    TaskPool& pool_;
};

/// Opens messages: the body is fetched and parsed on the first read, then served from the cache.
class MessageReader {
public:
    MessageReader(const MailStore& store, const MailServer& server, const FlagPushes& pushes,
                  const RemoteImages& images)
        : store_(store), server_(server), pushes_(pushes), images_(images) {}

    /// Marks the message read, locally and on the server.
    Result<MailBody> read(std::string_view message_id, bool load_remote_images, std::stop_token stop) const;
    /// Fetches the message again, without marking it, and writes the attachment at its place in the list.
    Result<int64_t> download(std::string_view attachment_id, const std::string& destination,
                             std::stop_token stop) const;

private:
    Result<MailBody> load(std::string_view message_id, std::stop_token stop) const;
    Result<std::vector<MailAttachment>> attachments_of(std::string_view message_id) const;

    const MailStore& store_;
    const MailServer& server_;
    const FlagPushes& pushes_;
    const RemoteImages& images_;
};

}  // namespace tavik::mail
