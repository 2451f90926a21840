#include "mail/imap/session.h"

#include "base/text.h"
#include "mail/advice.h"
#include "mail/imap/command.h"
#include "mail/imap/folders.h"
#include "mail/stream_failure.h"

namespace tavik::mail {
namespace {

using imap::Condition;
using imap::Response;

constexpr std::string_view identification = R"(ID ("name" "Tavik" "version" "1.0.0" "vendor" "Tavik"))";
constexpr std::string_view no_starttls = "StartTls is not available on the server";
constexpr std::string_view ended_text = "IMAP 会话已结束";
/// How much of a response that can't be parsed an error shows.
constexpr size_t quoted_response_chars = 80;

/// What the untagged part of one reply may hold before its command fails. Far beyond the SELECT or LIST of a real
/// mailbox, far below what would hurt us: a server may stream lines for ever.
constexpr size_t max_reply_responses = 100'000;
constexpr size_t max_reply_bytes = 16 << 20;
/// A FETCH is answered once for each message asked for. Servers may add a few responses of their own (EXISTS, flags
/// that changed elsewhere); past this many more, the server is answering what nobody asked.
constexpr size_t stray_responses_allowed = 1000;
/// A fetched answer holds whole messages: the largest literal that a response may hold, and room for the rest.
constexpr size_t max_fetch_reply_bytes = imap::ResponseLimits{}.literal_bytes + max_reply_bytes;

/// How much of a reply is read before the command fails. With `asked`, the reply answers that many messages.
struct ReplyBound {
    size_t responses = max_reply_responses;
    size_t bytes = max_reply_bytes;
    std::optional<size_t> asked;

    static ReplyBound for_messages(size_t asked, size_t bytes) {
        const auto most = asked > std::numeric_limits<size_t>::max() - stray_responses_allowed
                              ? std::numeric_limits<size_t>::max()
                              : asked + stray_responses_allowed;
        return {.responses = most, .bytes = bytes, .asked = asked};
    }

    Failure refusal() const {
        if (asked) return custom_error("服务器回应了未请求的邮件（所请求的只有 {} 封），已中断", *asked);
        return custom_error("服务器的回应过长（超过 {} 条或 {} MiB），已中断", responses, bytes >> 20);
    }
};

std::string_view condition_word(Condition condition) {
    switch (condition) {
        case Condition::Ok:
            return "OK";
        case Condition::No:
            return "NO";
        case Condition::Bad:
            return "BAD";
        case Condition::Bye:
            return "BYE";
        case Condition::Preauth:
            return "PREAUTH";
    }
    return "";
}

/// "NO [AUTHENTICATIONFAILED] Authentication failed.": what the advice and the callers' wording quote. Servers
/// may send any bytes; errors carry text.
std::string status_text(const Response& response) {
    const auto word = condition_word(response.condition.value_or(Condition::Bad));
    if (response.code.empty()) return to_utf8_lossy(fmt::format("{} {}", word, response.text));
    return to_utf8_lossy(fmt::format("{} [{}] {}", word, response.code, response.text));
}

class StreamSource : public imap::ByteSource {
public:
    explicit StreamSource(net::Stream& stream) : stream_(stream) {}

    Result<std::string> read_line(size_t max_bytes) override {
        return stream_.read_line(max_bytes).map_error(stream_app_error);
    }
    Result<std::string> read_exactly(size_t count) override {
        return stream_.read_exactly(count).map_error(stream_app_error);
    }

private:
    net::Stream& stream_;
};

bool lists_starttls(const std::vector<Response>& untagged, const Response& done) {
    for (const auto& response : untagged) {
        if (response.name != "CAPABILITY") continue;
        for (const auto& value : response.data)
            if (value.is_atom("STARTTLS")) return true;
    }
    return ascii_upper(done.code).find("STARTTLS") != std::string::npos;
}

}  // namespace

/// The wire, the tags, and whether the conversation can still go on.
class ImapSession::Conversation {
public:
    struct Reply {
        std::vector<Response> untagged;
        Response done;
    };
    /// Answers a continuation request of the server.
    using Continue = std::function<std::string(const Response&)>;

    Conversation(net::Stream stream, ServerQuoter quoter) : stream_(std::move(stream)), quoter_(std::move(quoter)) {}

    /// The server's words as an error holds them.
    std::string words(std::string_view server_text) const { return quoter_.words(server_text); }

    net::Stream& stream() { return stream_; }

    /// The next response, whatever it is. A failure ends the conversation.
    Result<Response> next() {
        if (ended_) return custom_error("{}", ended_text);
        StreamSource source(stream_);
        auto bytes = imap::read_response_bytes(source);
        last_bytes_ = bytes ? bytes->size() : 0;
        auto response = bytes.and_then(imap::parse_response);
        if (!response) ended_ = true;
        // The parser names what is wrong; what the server sent is quoted here, masked before it is cut.
        if (!response && bytes)
            return custom_error("{}: {}", response.error().text, quoter_.quote(*bytes, quoted_response_chars));
        return response;
    }

    /// Sends one command and reads up to its tagged answer; anything but OK is a failure with the server's words.
    Result<Reply> run(std::string_view command, const Continue& answer = {}) {
        const auto tag = TRY(send_command(command));
        return reply_to(tag, answer);
    }

    /// Sends one command without waiting for its answer; gives its tag.
    Result<std::string> send_command(std::string_view command) {
        if (ended_) return custom_error("{}", ended_text);
        auto tag = fmt::format("a{}", ++tags_);
        // The command may hold a password: it goes to the wire and nowhere else, and is wiped afterwards.
        const Secret line(fmt::format("{} {}\r\n", tag, command));
        TRY(send(line.expose()));
        return tag;
    }

    /// Reads up to the tagged answer of a command that was sent; what comes untagged before it is its own.
    Result<Reply> reply_to(const std::string& tag, const Continue& answer = {}) {
        Reply reply;
        reply.done = TRY(read_to(
            tag,
            [&](Response response) -> Status {
                reply.untagged.push_back(std::move(response));
                return {};
            },
            answer));
        return reply;
    }

    using Untagged = std::function<Status(Response)>;

    /// As `reply_to`, handing each untagged response to `untagged` as it comes rather than holding them all; a failure
    /// of it ends the reading with its error. Past `bound` the command fails, and the conversation with it: the rest of
    /// the reply is still on the wire.
    Result<Response> read_to(const std::string& tag, const Untagged& untagged, const Continue& answer = {},
                             const ReplyBound& bound = {}) {
        if (ended_) return custom_error("{}", ended_text);
        size_t responses = 0;
        size_t bytes = 0;
        while (true) {
            auto response = TRY(next());
            if (response.kind == Response::Kind::Tagged && response.tag == tag) {
                if (response.condition != Condition::Ok) return custom_error("{}", words(status_text(response)));
                return response;
            }
            // Whatever else comes counts, continuations and others' tags too: none of it may go on for ever.
            bytes += last_bytes_;
            if (++responses > bound.responses || bytes > bound.bytes) return end(bound.refusal());
            if (response.kind == Response::Kind::Continuation) {
                if (!answer) return end(custom_error("服务器要求继续输入，但命令已经发完"));
                const Secret more(answer(response) + "\r\n");
                TRY(send(more.expose()));
            } else if (response.kind == Response::Kind::Untagged) {
                if (response.condition == Condition::Bye) return end(custom_error("{}", words(status_text(response))));
                TRY(untagged(std::move(response)));
            }
        }
    }

    void end_conversation() { ended_ = true; }

private:
    Status send(std::string_view bytes) {
        auto sent = stream_.write(bytes);
        if (!sent) return end(fail(stream_app_error(sent.error())));
        return {};
    }

    Failure end(Failure failure) {
        ended_ = true;
        return failure;
    }

    net::Stream stream_;
    const ServerQuoter quoter_;
    unsigned tags_ = 0;
    bool ended_ = false;
    size_t last_bytes_ = 0;
};

ImapSession::ImapSession(std::unique_ptr<Conversation> conversation) : conversation_(std::move(conversation)) {}
ImapSession::ImapSession(ImapSession&&) noexcept = default;
ImapSession& ImapSession::operator=(ImapSession&&) noexcept = default;
ImapSession::~ImapSession() = default;

Result<ImapSession> ImapSession::connect_login(const net::Dialer& dialer, const ImapLogin& login, std::stop_token stop,
                                               const ImapOptions& options) {
    const bool tls_at_once = login.port == options.implicit_tls_port;
    // A cancellation stays one.
    const auto advice = [&](const AppError& error) -> AppError {
        if (stop.stop_requested()) return error;
        return {ErrorKind::Custom,
                friendly_mail_error(login.address, login.host, MailErrorStage::ImapLogin, error.text)};
    };
    const auto connect_failure = [&](const AppError& error) -> AppError {
        if (stop.stop_requested()) return error;
        return advice({ErrorKind::Custom, fmt::format("连接 {}:{} 失败: {}", login.host, login.port, error.text)});
    };

    auto opened = dialer.open({.host = login.host,
                               .port = login.port,
                               .tls = tls_at_once,
                               .connect_timeout = options.connect_timeout,
                               .idle_timeout = options.read_timeout,
                               .stop = stop});
    if (!opened) return fail(connect_failure(stream_app_error(opened.error())));
    auto conversation =
        std::make_unique<Conversation>(std::move(*opened), ServerQuoter(login.address, login.auth, options.quoter));

    bool silent_greeting = false;
    const auto secured = [&]() -> Status {
        auto greeted = conversation->next();
        silent_greeting = !greeted && greeted.error().text.starts_with(timed_out_prefix);
        const auto greeting = TRY(std::move(greeted));
        if (greeting.kind != Response::Kind::Untagged || greeting.condition == Condition::Bye || !greeting.condition)
            return custom_error("服务器问候无效: {}", conversation->words(status_text(greeting)));
        if (tls_at_once) return {};
        const auto capabilities = TRY(conversation->run("CAPABILITY"));
        if (!lists_starttls(capabilities.untagged, capabilities.done)) return custom_error("{}", no_starttls);
        TRY(conversation->run("STARTTLS"));
        auto upgraded = conversation->stream().start_tls();
        if (!upgraded) return fail(stream_app_error(upgraded.error()));
        return {};
    }();
    // A port that wants TLS from the first byte waits for our hello, as we wait for its greeting.
    if (!secured && silent_greeting && !tls_at_once && !stop.stop_requested())
        return custom_error(
            "{}:{} 连上后一直没有发来问候。这个端口可能要求一连上就使用 TLS 加密，而这里先以明文连接、再用 STARTTLS "
            "升级：请改用该服务器的 993 端口（一连上就加密），或它的 STARTTLS 端口（一般是 143）。（原始错误：{}）",
            login.host, login.port, secured.error().text);
    if (!secured) return fail(connect_failure(secured.error()));

    const auto logged_in = [&]() -> Status {
        if (login.auth.kind == MailAuth::Kind::AuthCode) {
            const auto user = TRY(imap::quoted_string(login.address));
            const Secret code(TRY(imap::quoted_string(login.auth.secret.expose())));
            const Secret command(fmt::format("LOGIN {} {}", user, code.expose()));
            TRY(conversation->run(command.expose()));
            return {};
        }
        const auto initial = TRY(imap::xoauth2_initial_response(login.address, login.auth.secret));
        TRY(conversation->run("AUTHENTICATE XOAUTH2", [&](const Response&) { return initial.expose(); }));
        return {};
    }();
    // The server's refusal was quoted with the login masked.
    if (!logged_in) return fail(advice(logged_in.error()));

    (void)conversation->run(identification);  // some servers want it, none may refuse us for it
    return ImapSession(std::move(conversation));
}

Result<std::string> ImapSession::resolve_mailbox_name(std::string_view folder) {
    const auto lower = to_lower(folder);
    if (lower == "inbox") return std::string("INBOX");
    if (!imap::is_special_folder(lower)) return lower;

    const auto listed = conversation_->run(R"(LIST "" *)");
    if (!listed) return custom_error("IMAP 列文件夹失败: {}", listed.error().text);
    const auto mailboxes = imap::listed_mailboxes(listed->untagged);
    if (auto name = imap::choose_mailbox(mailboxes, lower)) return std::move(*name);
    return not_found("邮箱未找到「{}」对应的文件夹（服务器可能用了非常规命名）", lower);
}

Result<imap::MailboxState> ImapSession::select(std::string_view mailbox) {
    const auto reply = TRY(conversation_->run(fmt::format("SELECT {}", TRY(imap::quoted_string(mailbox)))));
    return imap::mailbox_state(reply.untagged);
}

Result<std::vector<imap::FetchedMessage>> ImapSession::fetch(bool by_uid, std::string_view set, std::string_view items,
                                                             size_t asked) {
    const auto tag = TRY(conversation_->send_command(fmt::format("{}FETCH {} {}", by_uid ? "UID " : "", set, items)));
    std::vector<imap::FetchedMessage> messages;
    TRY(conversation_->read_to(
        tag,
        [&](Response response) -> Status {
            if (auto message = imap::fetched_message(response)) messages.push_back(std::move(*message));
            return {};
        },
        {}, ReplyBound::for_messages(asked, max_fetch_reply_bytes)));
    return messages;
}

Status ImapSession::fetch_each(bool by_uid, std::span<const std::string> sets, std::string_view items, size_t run,
                               size_t asked, const FetchedRun& take) {
    // The answers are handed on as they come, so only their number is bounded; each set is asked for in its turn.
    const auto bound = ReplyBound::for_messages(asked, std::numeric_limits<size_t>::max());
    const auto command = [&](size_t i) { return fmt::format("{}FETCH {} {}", by_uid ? "UID " : "", sets[i], items); };
    std::vector<imap::FetchedMessage> messages;
    const auto gather = [&](imap::Response response) -> Status {
        if (auto message = imap::fetched_message(response)) messages.push_back(std::move(*message));
        if (messages.size() < run) return {};
        return take(std::exchange(messages, {}));
    };
    std::optional<std::string> next_tag;
    if (!sets.empty()) next_tag = TRY(conversation_->send_command(command(0)));
    for (size_t i = 0; i < sets.size(); ++i) {
        const auto tag = *std::exchange(next_tag, std::nullopt);
        if (i + 1 < sets.size()) next_tag = TRY(conversation_->send_command(command(i + 1)));
        TRY(conversation_->read_to(tag, gather, {}, bound));
        if (!messages.empty()) TRY(take(std::exchange(messages, {})));
    }
    return {};
}

Status ImapSession::uid_store(std::string_view set, std::string_view change) {
    TRY(conversation_->run(fmt::format("UID STORE {} {}", set, change)));
    return {};
}

Status ImapSession::uid_move(int64_t uid, std::string_view mailbox) {
    TRY(conversation_->run(fmt::format("UID MOVE {} {}", uid, TRY(imap::quoted_string(mailbox)))));
    return {};
}

Status ImapSession::append_draft(std::string_view mailbox, std::string_view message) {
    bool sent = false;
    // The message goes as a synchronising literal, once the server has said that it will take it.
    TRY(conversation_->run(fmt::format("APPEND {} (\\Draft) {{{}}}", TRY(imap::quoted_string(mailbox)), message.size()),
                           [&](const imap::Response&) {
                               if (std::exchange(sent, true)) return std::string();
                               return std::string(message);
                           }));
    return {};
}

Result<std::vector<std::string>> ImapSession::capabilities() {
    const auto reply = TRY(conversation_->run("CAPABILITY"));
    std::vector<std::string> listed;
    for (const auto& response : reply.untagged) {
        if (response.name != "CAPABILITY") continue;
        for (const auto& value : response.data) listed.push_back(ascii_upper(value.text));
    }
    return listed;
}

Status ImapSession::uid_expunge(int64_t uid) {
    TRY(conversation_->run(fmt::format("UID EXPUNGE {}", uid)));
    return {};
}

Status ImapSession::logout() {
    auto said = conversation_->run("LOGOUT");
    conversation_->end_conversation();
    if (said || said.error().text.starts_with("BYE") || said.error().text.starts_with("connection closed by server"))
        return {};
    return fail(said.error());
}

Status imap_test_login(const net::Dialer& dialer, const ImapLogin& login, std::stop_token stop,
                       const ImapOptions& options) {
    auto session = TRY(ImapSession::connect_login(dialer, login, stop, options));
    const auto inbox = session.select("INBOX");
    if (!inbox && !stop.stop_requested())
        return custom_error(
            "{}", friendly_mail_error(login.address, login.host, MailErrorStage::ImapInbox, inbox.error().text));
    if (!inbox) return fail(inbox.error());
    (void)session.logout();
    return {};
}

namespace {
constexpr std::string_view rebuilt_text = "文件夹在服务器上已重建";
}

Status check_uid_validity(const imap::MailboxState& state, std::optional<int64_t> cached) {
    if (!cached || !state.uid_validity || *state.uid_validity == *cached) return {};
    return custom_error("{}（UIDVALIDITY {} → {}），本地缓存已失效，请先同步该文件夹", rebuilt_text, *cached,
                        *state.uid_validity);
}

bool is_rebuilt_mailbox(const AppError& error) {
    return error.text.starts_with(rebuilt_text);
}

}  // namespace tavik::mail
