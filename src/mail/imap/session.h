#pragma once

#include <functional>
#include <span>

#include <stop_token>

#include "base/clock.h"
#include "mail/auth.h"
#include "mail/imap/mailbox.h"
#include "net/stream.h"

namespace tavik::mail {

/// Where and as whom to log in.
struct ImapLogin {
    std::string host;
    uint16_t port = 0;
    std::string address;  ///< Also the user name.
    MailAuth auth;
};

/// The port that speaks TLS from the first byte; every other port must offer STARTTLS.
inline constexpr uint16_t implicit_tls_port = 993;

struct ImapOptions {
    /// A silent server must not hold a caller for ever.
    Duration connect_timeout = 15s;
    /// For each wait in which no byte comes.
    Duration read_timeout = 60s;
    /// Tests, whose servers can't take 993, hand in theirs.
    uint16_t implicit_tls_port = mail::implicit_tls_port;
    /// The secrets of the work at hand, which a server's words are masked with; the login is masked in any case.
    const Quoter* quoter = nullptr;
};

/// One logged-in conversation, used by one thread, never kept between operations. A failed read or write, a time-out
/// or the stop token ends it: later commands fail without touching the wire.
class ImapSession {
public:
    /// Connects, secures the stream (never logging in without TLS), logs in and identifies us. Failures carry the
    /// advice for the login stage; a stop returns the cancellation as it is.
    static Result<ImapSession> connect_login(const net::Dialer& dialer, const ImapLogin& login, std::stop_token stop,
                                             const ImapOptions& options = {});

    ImapSession(ImapSession&&) noexcept;
    ImapSession& operator=(ImapSession&&) noexcept;
    ~ImapSession();

    /// The server's mailbox for one of our folder names.
    Result<std::string> resolve_mailbox_name(std::string_view folder);
    /// The error is the client's own text; callers word it.
    Result<imap::MailboxState> select(std::string_view mailbox);
    /// FETCH by sequence numbers, or UID FETCH: `items` is ours, `set` from `uid_set_string` or a range that names at
    /// most `asked` messages. A server that answers far more fails the command, and the session.
    Result<std::vector<imap::FetchedMessage>> fetch(bool by_uid, std::string_view set, std::string_view items,
                                                    size_t asked);
    using FetchedRun = std::function<Status(std::vector<imap::FetchedMessage> messages)>;
    /// One FETCH for each set, in order, each request sent before the answer to the one before it is read, so that the
    /// server never waits for us between them; `take` gets the messages as they come, in runs of at most `run`, and
    /// what an answer leaves when it ends. A server may answer two of the requests at once: the runs follow the order
    /// in which the messages come, whichever request they answer. A failure of `take` ends the fetching with its error;
    /// so does an answer to one set that holds far more than the `asked` messages of all of them.
    Status fetch_each(bool by_uid, std::span<const std::string> sets, std::string_view items, size_t run, size_t asked,
                      const FetchedRun& take);
    /// UID STORE of one flag change, such as "+FLAGS (\\Seen)", on a set from `uid_set_string`.
    Status uid_store(std::string_view set, std::string_view change);
    /// Servers without the MOVE extension refuse it; nothing copies and flags in its place.
    Status uid_move(int64_t uid, std::string_view mailbox);
    /// Stores a whole message in the mailbox with the flag \Draft; the server stamps its own internal date.
    Status append_draft(std::string_view mailbox, std::string_view message);
    Result<std::vector<std::string>> capabilities();
    /// Only on a server that lists UIDPLUS: a plain EXPUNGE would remove what others flagged.
    Status uid_expunge(int64_t uid);
    /// An OK, or a server that has hung up already, is a success.
    Status logout();

private:
    class Conversation;
    explicit ImapSession(std::unique_ptr<Conversation> conversation);

    std::unique_ptr<Conversation> conversation_;
};

/// Logs in and opens the inbox, as a check of what the user typed. Failures carry the advice for their stage.
Status imap_test_login(const net::Dialer& dialer, const ImapLogin& login, std::stop_token stop,
                       const ImapOptions& options = {});

/// Cached UIDs name messages only while the mailbox keeps the UIDVALIDITY they were read under. On a difference the
/// operation must not go on: the cache needs synchronising first.
Status check_uid_validity(const imap::MailboxState& state, std::optional<int64_t> cached);
/// The refusal of `check_uid_validity`.
bool is_rebuilt_mailbox(const AppError& error);

}  // namespace tavik::mail
