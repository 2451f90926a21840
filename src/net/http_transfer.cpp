/*
 * Runs a single hop through libcurl and keeps sets of connections for reuse. A Transfer sets up an
 * easy handle, adds it to the borrowed multi handle and drives it in a loop, while libcurl calls
 * back into the object with header lines, body bytes and requests for upload data. The callbacks
 * and the loop's time and stop checks record failures in one shared error, which takes precedence
 * over libcurl's code. The end of the final head decides where the body goes: discarded, to the
 * caller's sink, or into memory.
 */
#include "net/http_transfer.h"

#include <sys/socket.h>

#include "base/scope_exit.h"
#include "base/text.h"
#include "net/app_proxy.h"

namespace tavik::net {
namespace {

using Kind = HttpError::Kind;

// Sets given back beyond this number are destroyed, which closes their connections.
constexpr size_t max_idle_sets = 8;
/// A redirect's body is read to keep the connection usable, but not at any price.
constexpr size_t max_skipped_bytes = 64 << 10;
constexpr long buffer_bytes = 256 << 10;
/// Also the longest that a caller's `on_wait` goes uncalled.
constexpr Duration longest_poll = 500ms;

class CurlList {
public:
    void add(const std::string& line) {
        auto* longer = curl_slist_append(list_.get(), line.c_str());
        if (!longer) throw std::bad_alloc();
        // Appending returns the head of the list, which after the first line is the pointer
        // already held; resetting to it would free the list in use. When an append fails, the old
        // list is still owned here.
        if (!list_) list_.reset(longer);
    }
    curl_slist* get() const { return list_.get(); }

private:
    std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>> list_;
};

// The order matters: a time-out is reported as one at whatever stage it struck, so a connection
// that takes too long is `Timeout` and not `Connect`. Otherwise the furthest stage reached
// decides.
Kind kind_of(CURLcode code, bool request_sent, bool head_arrived) {
    if (code == CURLE_OPERATION_TIMEDOUT) return Kind::Timeout;
    if (code == CURLE_URL_MALFORMAT) return Kind::Request;
    if (head_arrived) return Kind::Body;
    return request_sent ? Kind::Exchange : Kind::Connect;
}

// Serves one hop and is used once. libcurl holds pointers to the object and its members, so it
// must stay where it is until the handle is gone.
class Transfer {
public:
    Transfer(const Hop& hop, const HttpRequest& request, const SkipBody& skip_body)
        : hop_(hop), request_(request), skip_body_(skip_body), idle_(request.idle_timeout, request.clock) {}

    HttpResult run(const Route& route, const Deadline& deadline) {
        set_route(route);
        set_message();
        set_callbacks();
        if (setup_ != CURLE_OK || !route.connections) {
            return tl::unexpected(
                HttpError{Kind::Request, fmt::format("HTTP 客户端构建失败: {}", curl_easy_strerror(setup_))});
        }
        const auto code = perform(route.connections, deadline);
        // While a body is being skipped, libcurl's failure doesn't count: the head is all that a
        // redirect needs, and `on_body` itself breaks off a body that is too long. An error
        // already recorded is kept, since libcurl's code would only say that a callback gave up.
        if (code != CURLE_OK && !skipping_ && !error_) {
            fail_with(kind_of(code, request_sent_, head_arrived_), detail_[0] ? detail_ : curl_easy_strerror(code));
            error_->ended_short = code == CURLE_PARTIAL_FILE;
        }
        if (!error_) return std::move(response_);
        if (head_arrived_) error_->partial = std::move(response_);
        return tl::unexpected(std::move(*error_));
    }

private:
    /// An option that did not take, a pin for one, must not go unnoticed.
    void set(CURLoption option, auto value) {
        if (setup_ == CURLE_OK) setup_ = curl_easy_setopt(easy_.get(), option, value);
    }

    void set_route(const Route& route) {
        // A fragment is not sent to servers: "/a?b=1#c" is asked for as "/a?b=1". libcurl copies
        // string options, so the temporaries passed here and below may go at once.
        const auto url = hop_.url.href();
        set(CURLOPT_URL, url.substr(0, url.find('#')).c_str());
        set(CURLOPT_PATH_AS_IS, 1L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_QUICK_EXIT, 1L);  // Or a stopped transfer would wait for its name lookup.
        set(CURLOPT_TCP_KEEPALIVE, 1L);
        // libcurl's own socket() would leave the connection, kept for reuse, open in every child started meanwhile.
        set(
            CURLOPT_OPENSOCKETFUNCTION, +[](void*, curlsocktype, curl_sockaddr* address) -> curl_socket_t {
                return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
            });
        // Both are always set, or libcurl would read the proxy variables itself.
        set(CURLOPT_PROXY, route.proxy ? proxy_address(*route.proxy).c_str() : "");
        set(CURLOPT_NOPROXY, "");
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (route.ca_file) {
            set(CURLOPT_CAINFO, route.ca_file->c_str());
            set(CURLOPT_PROXY_CAINFO, route.ca_file->c_str());
        }
        if (request_.connect_timeout)
            set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.connect_timeout->count()));
        // libcurl repeats a request whose reused connection dies, which these methods can't bear.
        if (is_one_of(hop_.method, {"POST", "PATCH"})) set(CURLOPT_FRESH_CONNECT, 1L);
        if (request_.pinned && !route.proxy) set_pin(*request_.pinned);
    }

    /// For any name, so that it does not matter how libcurl spells the host.
    void set_pin(const ResolvedTarget& target) {
        // Two addresses A and B on port 443 become "*:443:A,B". libcurl does not copy this list,
        // hence the member, and it puts the entry into the multi handle's name cache, where it
        // would affect other requests on the same set.
        std::vector<std::string> addresses;
        for (const auto& address : target.addresses) addresses.push_back(address.to_url_host());
        pins_.add(fmt::format("*:{}:{}", *hop_.url.port_or_default(), join(addresses, ",")));
        set(CURLOPT_RESOLVE, pins_.get());
    }

    void set_message() {
        set(CURLOPT_CUSTOMREQUEST, hop_.method.c_str());
        // The custom method only changes the word on the request line. Without NOBODY libcurl
        // would wait for a body after HEAD, and without the stated size it could not announce the
        // upload's length.
        if (hop_.method == "HEAD") {
            set(CURLOPT_NOBODY, 1L);
        } else if (hop_.body) {
            set(CURLOPT_UPLOAD, 1L);
            set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(hop_.body->size()));
        }
        // To libcurl, "Name:" removes a header of its own and "Name;" is one with an empty value.
        headers_.add("Expect:");
        for (const auto& [name, value] : hop_.headers) {
            headers_.add(strip(value, " \t").empty() ? name + ";" : name + ": " + value);
        }
        set(CURLOPT_HTTPHEADER, headers_.get());
    }

    // The method is a template argument because a lambda that becomes a C callback can't capture
    // it. Passing through here is what counts as a byte moving, in either direction, and restarts
    // the idle limit.
    template <auto Method>
    void set_stream(CURLoption function, CURLoption data) {
        set(data, this);
        set(
            function, +[](char* bytes, size_t, size_t count, void* self) -> size_t {
                auto& transfer = *static_cast<Transfer*>(self);
                // Before the bytes are handed on: whoever sees them may then move a test's clock.
                transfer.idle_ = Deadline(transfer.request_.idle_timeout, transfer.request_.clock);
                return (transfer.*Method)({bytes, count});
            });
    }

    void set_callbacks() {
        set(CURLOPT_ERRORBUFFER, detail_);
        set(CURLOPT_BUFFERSIZE, buffer_bytes);
        set_stream<&Transfer::on_header>(CURLOPT_HEADERFUNCTION, CURLOPT_HEADERDATA);
        set_stream<&Transfer::on_body>(CURLOPT_WRITEFUNCTION, CURLOPT_WRITEDATA);
        set_stream<&Transfer::on_upload>(CURLOPT_READFUNCTION, CURLOPT_READDATA);
        set(CURLOPT_SEEKDATA, this);
        set(
            CURLOPT_SEEKFUNCTION, +[](void* self, curl_off_t offset, int) {
                // libcurl rewinds the upload when it has to send the body again. The offset counts
                // from the start of the body, and `on_upload` goes on from there.
                static_cast<Transfer*>(self)->uploaded_ = offset;
                return CURL_SEEKFUNC_OK;
            });
        set(CURLOPT_PREREQDATA, this);
        set(
            CURLOPT_PREREQFUNCTION, +[](void* self, char*, char*, int, int) {
                // Called once the connection stands and just before the request goes out: the
                // border between a `Connect` and an `Exchange` failure.
                static_cast<Transfer*>(self)->request_sent_ = true;
                return CURL_PREREQFUNC_OK;
            });
    }

    CURLcode perform(CURLM* multi, const Deadline& deadline) {
        if (curl_multi_add_handle(multi, easy_.get()) != CURLM_OK) return CURLE_FAILED_INIT;
        const ScopeExit remove([&] { curl_multi_remove_handle(multi, easy_.get()); });
        // A stop may be requested on another thread while this one waits in the poll; the wakeup
        // ends that wait, and the loop's check then sees the request.
        const std::stop_callback wake(request_.stop, [multi] { curl_multi_wakeup(multi); });
        while (may_go_on(deadline)) {
            int count = 0;
            if (curl_multi_perform(multi, &count) != CURLM_OK) return CURLE_FAILED_INIT;
            // The set carries one transfer at a time, so the first message is about this one.
            if (const auto* done = curl_multi_info_read(multi, &count)) return done->data.result;
            // With 200 ms left of the deadline and 60 s of the idle limit, it waits at most 200
            // ms. A limit that isn't set counts as the longest poll.
            const auto pause = std::min(
                {longest_poll, deadline.remaining().value_or(longest_poll), idle_.remaining().value_or(longest_poll)});
            if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(pause.count()), nullptr) != CURLM_OK) {
                return CURLE_FAILED_INIT;
            }
            if (request_.on_wait) request_.on_wait();
        }
        // Reached only after `may_go_on` has recorded an error, so `run` reports that and not this
        // code.
        return CURLE_ABORTED_BY_CALLBACK;
    }

    bool may_go_on(const Deadline& deadline) {
        // Asked first, so that a stop is reported as such even when a time limit has passed too.
        if (request_.stop.stop_requested()) {
            fail_with(Kind::Stopped, cancelled().value());
        } else if (deadline.passed() || idle_.passed()) {
            fail_with(Kind::Timeout, "operation timed out");
        }
        return !error_;
    }

    size_t on_header(std::span<char> bytes) {
        if (head_arrived_) return bytes.size();  // A trailer.
        const auto line = strip_end({bytes.data(), bytes.size()}, "\r\n");
        // Each status line starts the response afresh, so the headers of an interim answer don't
        // mix with the final ones: after a 103 and then a 200, only those of the 200 remain. The
        // empty line that ends a 1xx head chooses no destination.
        if (line.starts_with("HTTP/")) {
            long status = 0;
            curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
            response_ = {.status = static_cast<int>(status)};
        } else if (const auto field = split_once(line, ":")) {
            response_.headers.emplace_back(ascii_lower(field->first), strip(field->second, " \t"));
        } else if (line.empty() && response_.status >= 200) {
            choose_destination();
        }
        return error_ ? CURL_WRITEFUNC_ERROR : bytes.size();
    }

    // The skip check comes before the sink, so a sink never sees a redirect that is followed. The
    // flag is set first because the wording and kind of later failures depend on it.
    void choose_destination() {
        head_arrived_ = true;
        skipping_ = skip_body_(response_);
        if (skipping_) return;
        if (!request_.sink) return reserve_body();
        if (auto writer = request_.sink(response_)) {
            writer_ = std::move(*writer);
        } else {
            fail_with(Kind::Local, writer.error());
        }
    }

    /// A body of a stated length goes into one buffer of that length, within the limit: one that grows as the body
    /// comes copies it again at each step, and holds it about one and a half times at the last.
    void reserve_body() {
        const auto stated = find_header(response_.headers, "content-length");
        const auto length = stated ? parse_number<uint64_t>(*stated) : std::nullopt;
        if (length && *length <= request_.max_body_bytes) response_.body.reserve(static_cast<size_t>(*length));
    }

    size_t on_body(std::span<char> bytes) {
        received_ += bytes.size();
        if (skipping_) return received_ > max_skipped_bytes ? CURL_WRITEFUNC_ERROR : bytes.size();
        if (writer_) {
            if (const auto written = writer_({bytes.data(), bytes.size()}); !written) {
                fail_with(Kind::Local, written.error());
            }
        } else {
            // Never grows past the limit, so the subtraction can't wrap. With a limit of 10 and 8
            // bytes held, a chunk of 5 adds 2; the count received is then 13 and the transfer
            // fails, with the first 10 bytes left in the partial response.
            response_.body.append(bytes.data(),
                                  std::min(bytes.size(), request_.max_body_bytes - response_.body.size()));
            if (received_ > request_.max_body_bytes) {
                fail_with(Kind::TooLarge, fmt::format("response body exceeds {} bytes", request_.max_body_bytes));
            }
        }
        return error_ ? CURL_WRITEFUNC_ERROR : bytes.size();
    }

    size_t on_upload(std::span<char> buffer) {
        // A count of 0 tells libcurl that the upload is complete.
        const auto count = hop_.body->read_at(uploaded_, buffer);
        if (!count) {
            fail_with(Kind::Local, count.error());
            return CURL_READFUNC_ABORT;
        }
        uploaded_ += *count;
        return *count;
    }

    void fail_with(Kind kind, std::string_view reason) {
        const auto step = head_arrived_ ? "reading response from" : "sending request to";
        error_ = {kind, fmt::format("error {} {}: {}", step, hop_.url.origin(), reason)};
    }
    // Keeps the cause whole, so that converting the HttpError to an AppError gives back the
    // original error.
    void fail_with(Kind kind, const AppError& cause) { error_ = {.kind = kind, .text = cause.text, .cause = cause}; }

    const Hop& hop_;
    const HttpRequest& request_;
    const SkipBody& skip_body_;
    Deadline idle_;

    HttpResponse response_;
    BodyWriter writer_;
    std::optional<HttpError> error_;
    bool request_sent_ = false;
    bool head_arrived_ = false;
    bool skipping_ = false;
    uint64_t uploaded_ = 0;
    uint64_t received_ = 0;

    char detail_[CURL_ERROR_SIZE] = {};
    CurlList headers_;
    CurlList pins_;
    CURLcode setup_ = CURLE_OK;
    // Declared last so that it is destroyed first: the handle refers to the error buffer and both
    // lists above, which libcurl does not copy.
    std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>> easy_{curl_easy_init()};
};

}  // namespace

ConnectionPool::ConnectionPool() {
    // The pool is built in HttpClient's constructor, so libcurl is set up before that client's
    // first handle exists.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

// A set belongs to one caller until it is given back, since a multi handle must not be used by two
// threads at once. The one returned last is taken first.
Connections ConnectionPool::take() {
    const std::lock_guard lock(mutex_);
    if (idle_.empty()) return Connections(curl_multi_init());
    auto connections = std::move(idle_.back());
    idle_.pop_back();
    return connections;
}

void ConnectionPool::give_back(Connections connections) {
    const std::lock_guard lock(mutex_);
    // A null set, from a failed curl_multi_init, is not kept, or a later request would be handed
    // it.
    if (connections && idle_.size() < max_idle_sets) idle_.push_back(std::move(connections));
}

HttpResult transfer(const Hop& hop, const Route& route, const HttpRequest& request, const Deadline& deadline,
                    const SkipBody& skip_body) {
    return Transfer(hop, request, skip_body).run(route, deadline);
}

}  // namespace tavik::net
