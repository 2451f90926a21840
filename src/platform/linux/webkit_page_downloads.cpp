// The pages' downloads: the engine fetches into the file that the browser chose. The engine can't pause: a stop keeps
// the bytes that came, for the browser's own ranged request to continue.

#include <libsoup/soup.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "base/files.h"
#include "platform/linux/webkit_page_downloads.h"

namespace tavik::platform {
namespace {

/// Where the engine writes until a download is whole; it removes the file when the transfer ends short.
constexpr std::string_view engine_part_suffix = ".wkdownload";
/// How long a stop waits for the engine's network process to let go of the part.
constexpr Duration part_release_limit = 5s;
// Only the sleeps are counted against the limit: 5 s in steps of 2 ms gives at most 2500 looks at
// the part, and the real wait runs a little longer.
constexpr Duration part_release_poll = 2ms;

std::string path_of_destination(const char* destination) {
    if (!destination) return {};
    if (g_str_has_prefix(destination, "file:")) {
        const Text path(g_filename_from_uri(destination, nullptr, nullptr));
        return path ? path.get() : "";
    }
    return destination;
}

// The engine gives 0 for a missing length, so 0 counts as unknown; a file that is really empty has
// no total either.
std::optional<uint64_t> announced_total(WebKitDownload* download) {
    auto* response = webkit_download_get_response(download);
    const auto length = response ? webkit_uri_response_get_content_length(response) : 0;
    return length > 0 ? std::optional<uint64_t>(length) : std::nullopt;
}

// Nothing before the response has come, for a response without HTTP headers, or when the header is
// absent.
std::optional<std::string> response_header(WebKitDownload* download, const char* name) {
    auto* response = webkit_download_get_response(download);
    auto* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A byte range counts the content as encoded: with gzip, the length of a decoded file is no offset
// into what the server sends. No header means identity.
bool identity_encoded(WebKitDownload* download) {
    const auto encoding = response_header(download, "Content-Encoding");
    return !encoding || g_ascii_strcasecmp(encoding->c_str(), "identity") == 0;
}

// Judges from the first answer whether a ranged request can continue it. The ETag or the length
// gives a later answer something to be compared with. A GET with "Accept-Ranges: bytes" and a
// length of 1000 passes without an ETag; without either of the two, or without Accept-Ranges, it
// doesn't. A missing method counts as GET.
bool continuable(WebKitDownload* download) {
    auto* request = webkit_download_get_request(download);
    const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr;
    const auto ranges = response_header(download, "Accept-Ranges");
    return (!method || g_ascii_strcasecmp(method, "GET") == 0) && ranges &&
           g_ascii_strcasecmp(ranges->c_str(), "bytes") == 0 && identity_encoded(download) &&
           (response_header(download, "ETag") || announced_total(download));
}

/// The file is the browser's own, made for this download a moment ago.
void set_destination(WebKitDownload* download, const fs::path& path) {
    // The file exists already, and the engine fails a download whose destination exists unless it
    // may overwrite. The path must be absolute, or it has no URI.
    webkit_download_set_allow_overwrite(download, true);
    const Text uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    webkit_download_set_destination(download, uri.get());
}

// `on_started` only tests whether something non-null is stored under this key, so the value 1 has
// no meaning of its own.
constexpr const char* program_download_key = "tavik-program-download";

}  // namespace

void mark_program_download(WebKitDownload* download) {
    g_object_set_data(G_OBJECT(download), program_download_key, GINT_TO_POINTER(1));
}

WebKitPageDownloads::WebKitPageDownloads(MainLoop& loop, PageViews& views) : loop_(loop), views_(views) {}

// `env` is copied into the handler, which runs long after this call. The handler also holds
// `this`, so this object must outlive the context's signals.
void WebKitPageDownloads::watch(const std::string& env, WebKitWebContext* context) {
    connect_signal(context, "download-started",
                   [this, env](WebKitWebContext*, WebKitDownload* download) { on_started(env, download); });
}

// Gives the download an id and an entry, then follows its signals. "failed" only marks the entry
// and "finished" removes it, so a download reports at most one end.
void WebKitPageDownloads::on_started(const std::string& env, WebKitDownload* download) {
    if (g_object_get_data(G_OBJECT(download), program_download_key)) return;
    const auto id = next_download_++;
    // The reference keeps the engine's object alive for calls that come by id, until "finished"
    // erases the entry.
    downloads_[id] = {.download = retain(download), .env = env};
    // Each handler finds its download again by its id: one that has ended finds nothing.
    connect_signal(download, "decide-destination",
                   [this, id, env](WebKitDownload* download, char* suggested) -> gboolean {
                       auto* request = webkit_download_get_request(download);
                       const DownloadStart start{.id = id,
                                                 .env = env,
                                                 .label = views_.label_of(webkit_download_get_web_view(download)),
                                                 .url = request ? webkit_uri_request_get_uri(request) : "",
                                                 .suggested_name = suggested ? suggested : "",
                                                 .total = announced_total(download),
                                                 .continuable = continuable(download)};
                       // Three outcomes: `later` leaves the download waiting for
                       // `set_download_destination`, a path starts the writing now, and neither of
                       // them cancels.
                       const auto target = decide_download ? decide_download(start) : DownloadTarget();
                       // The engine waits for the destination, which comes once the person has chosen it.
                       if (target.later) return true;
                       // The cancel comes back through "failed", which reports it as Cancelled
                       // like one from `cancel_download`. Returning true tells the engine that the
                       // destination has been dealt with.
                       if (!target.path) {
                           webkit_download_cancel(download);
                           return true;
                       }
                       set_destination(download, *target.path);
                       return true;
                   });
    connect_signal(download, "received-data", [this, id](WebKitDownload* download, guint64) {
        const auto found = downloads_.find(id);
        // Data may still arrive between a stop and the moment the network process takes the
        // cancel; it is not reported as progress.
        if (found == downloads_.end() || found->second.stopped) return;
        download_progress.emit({.id = id,
                                .received = webkit_download_get_received_data_length(download),
                                .total = announced_total(download)});
    });
    connect_signal(download, "failed", [this, id](WebKitDownload*, GError* error) {
        const auto found = downloads_.find(id);
        // The exchange comes before the look at `stopped`, so a stopped download is marked as
        // ended too, and calls by its id are turned away. The mark also keeps the "finished" that
        // follows from reporting a success.
        if (found == downloads_.end() || std::exchange(found->second.ended, true) || found->second.stopped) return;
        const bool cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
        download_ended.emit({.id = id,
                             .kind = cancelled ? DownloadEnd::Kind::Cancelled : DownloadEnd::Kind::Failed,
                             .error = error ? error->message : ""});
    });
    // Comes after "failed" too.
    connect_signal(download, "finished", [this, id](WebKitDownload*) {
        const auto found = downloads_.find(id);
        if (found == downloads_.end()) return;
        // Read before the erase, which makes `found` invalid.
        const bool report = !found->second.ended && !found->second.stopped;
        // Erased before the report, so a listener that calls back with this id finds no download.
        downloads_.erase(found);
        if (report) download_ended.emit({.id = id, .kind = DownloadEnd::Kind::Finished});
    });
}

// Works in two steps: on the main loop it links the part and cancels, then the calling thread
// waits for the engine to let go and measures what was kept. It can block for about 5 s, so it
// doesn't belong on the main loop. `keep_at` must not exist yet and must lie on the part's file
// system, because a hard link can't replace a file or cross file systems.
Result<KeptDownload> WebKitPageDownloads::stop_download(uint64_t id, const std::filesystem::path& keep_at) {
    struct Stopped {
        KeptDownload kept;
        fs::path engine_part;
    };
    auto stopped = TRY(loop_.call([&]() -> Result<Stopped> {
        const auto found = downloads_.find(id);
        if (found == downloads_.end() || found->second.ended) return custom_error("下载已经结束");
        auto* download = found->second.download.get();
        const auto destination = path_of_destination(webkit_download_get_destination(download));
        if (destination.empty()) return custom_error("下载还没有开始写文件");
        // For "/d/a.zip" the bytes are in "/d/a.zip.wkdownload" until the download is whole.
        const fs::path engine_part = destination + std::string(engine_part_suffix);
        // A second name for the engine's part: the bytes stay when the engine removes its own.
        if (::link(engine_part.c_str(), keep_at.c_str()) != 0)
            return custom_error("留不住已下载的部分: {}", os_error(errno).value().text);
        // Reached only once the link stands; if linking fails, the download goes on untouched.
        Stopped result{.kept = {.etag = response_header(download, "ETag"),
                                .total = announced_total(download),
                                .continuable = identity_encoded(download)},
                       .engine_part = engine_part};
        // Set before the cancel, so that the signals it causes already find the download stopped
        // and report no end.
        found->second.stopped = true;
        webkit_download_cancel(download);
        return result;
    }));
    // The network process writes until it has taken the cancel, and removes its name for the part once it is done.
    for (auto waited = Duration::zero(); waited < part_release_limit && path_exists(stopped.engine_part);
         waited += part_release_poll) {
        std::this_thread::sleep_for(part_release_poll);
    }
    std::error_code unreadable;
    // Measured after the wait and not at the link: both names mean the same file, which grows
    // while the network process still writes.
    stopped.kept.bytes = fs::file_size(keep_at, unreadable);
    if (unreadable) return custom_error("留下的部分读不出来: {}", unreadable.message());
    return stopped.kept;
}

// Returns at once. An unknown or ended id is ignored; otherwise the end is reported through
// "failed".
void WebKitPageDownloads::cancel_download(uint64_t id) {
    loop_.post([this, id] {
        if (const auto found = downloads_.find(id); found != downloads_.end() && !found->second.ended)
            webkit_download_cancel(found->second.download.get());
    });
}

// The late answer to a `decide_download` that said `later`. False means that the download ended
// while the person was choosing, and the path is not used.
bool WebKitPageDownloads::set_download_destination(uint64_t id, const std::filesystem::path& path) {
    return loop_.call([&] {
        const auto found = downloads_.find(id);
        if (found == downloads_.end() || found->second.ended) return false;
        set_destination(found->second.download.get(), path);
        return true;
    });
}

// Waits without a limit for a callback that the main loop runs, so a call from the main loop's own
// thread would never return.
Result<std::string> WebKitPageDownloads::cookie_header(const std::string& env, const std::string& url) {
    // Shared by the posted task, which answers when the profile isn't open, and the cookie
    // callback, which answers otherwise.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    loop_.post([this, env, url, promise] {
        auto* context = views_.context_of(env);
        if (!context) return promise->set_value(custom_error("浏览环境 {} 没有打开", env));
        auto* cookies = webkit_web_context_get_cookie_manager(context);
        const WhenReady ready([promise](GObject* source, GAsyncResult* result) {
            ErrorSlot error;
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
            // The error decides and not the list, because a null list is also how GLib writes an
            // empty one: no cookies gives an empty header, not a failure.
            if (error.get()) return promise->set_value(custom_error("读不出网页的 Cookie: {}", error.message()));
            std::string header;
            for (GList* item = list; item; item = item->next) {
                // Cookies a=1 and b=2 become "a=1; b=2", the form of a Cookie request header.
                auto* cookie = static_cast<SoupCookie*>(item->data);
                if (!header.empty()) header += "; ";
                header += fmt::format("{}={}", soup_cookie_get_name(cookie), soup_cookie_get_value(cookie));
            }
            // The list and its cookies are both ours to free; the header has its own copy of the
            // text by now.
            g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
            promise->set_value(std::move(header));
        });
        webkit_cookie_manager_get_cookies(cookies, url.c_str(), nullptr, ready.callback, ready.data);
    });
    return answer.get();
}

}  // namespace tavik::platform
