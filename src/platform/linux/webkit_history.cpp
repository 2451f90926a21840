// Site icons. The engine would fetch a page's icon into a store of its own and decode it on the main loop at whatever
// size the file declares, keeping the pixels: its store is never opened, so it fetches and decodes none. The pages'
// side finds the icon's address in the document, has the view fetch those bytes as a download of its own, bounded,
// and decodes only those bytes, off the main loop, refusing an image whose decoder declares more than
// `page_icon_pixels` before it holds any of them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/files.h"
#include "base/folder_tree.h"
#include "base/image_type.h"
#include "base/log.h"
#include "base/masking.h"
#include "base/product.h"
#include "platform/linux/webkit_page_downloads.h"
#include "platform/linux/webkit_tab_pages.h"

namespace tavik::platform {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser"};
constexpr size_t quoted_address_chars = 120;
/// A `data:` icon of `page_icon_bytes` in base64, with room for its head.
constexpr size_t icon_address_chars = page_icon_bytes / 3 * 4 + 256;
/// What the decoder is handed at a time: the head that declares the size comes in the first.
constexpr size_t icon_piece_bytes = 1024;

/// The document's icon as a browser picks it: the first icon link of a kind we draw, else the site's
/// `/favicon.ico`. Run in the program's world, where the page can't stand in for what it calls.
constexpr std::string_view icon_address_script = R"JS(
const web = /^(https?|data):/i;
for (const link of document.querySelectorAll('link[rel][href]')) {
  if (!link.relList.contains('icon')) continue;
  const href = link.href;
  if (href.length > limit || !web.test(href)) continue;
  if (/svg/i.test(link.type) || /\.svg([?#]|$)/i.test(href) || /^data:image\/svg/i.test(href)) continue;
  return href;
}
return /^https?:$/.test(location.protocol) ? new URL('/favicon.ico', location.href).href : null;
)JS";

bool within_icon_bound(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width * height <= page_icon_pixels;
}

std::string quoted_address(const std::string& url) {
    return SecretsQuoter(link_secrets(url)).quote(url, quoted_address_chars);
}

/// The type by the bytes themselves, never by what the site said it was.
std::optional<std::string> icon_mime(std::string_view bytes) {
    const auto mime = sniff_image_mime(bytes);
    return mime ? std::optional<std::string>(*mime) : std::nullopt;
}

/// At most `page_icon_side` on its longer side, as PNG; none when the decoder declares more than `page_icon_pixels`,
/// which it then never holds.
std::optional<std::string> decoded_icon(std::string_view bytes) {
    const auto mime = icon_mime(bytes);
    if (!mime || bytes.size() > page_icon_bytes) return std::nullopt;
    ErrorSlot error;
    const Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_mime_type(mime->c_str(), error.out()));
    if (!loader) return std::nullopt;
    struct Declared {
        int width = 0;
        int height = 0;
        bool refused = false;
    } declared;
    connect_signal(loader.get(), "size-prepared", [&declared](GdkPixbufLoader* loader, int width, int height) {
        declared = {width, height, !within_icon_bound(width, height)};
        // The decoders take a size of nothing as the word to stop before they make the image.
        if (declared.refused) gdk_pixbuf_loader_set_size(loader, 0, 0);
    });
    // A piece at a time, so that a refused image is not inflated to its end for nothing.
    for (size_t at = 0; at < bytes.size() && !declared.refused; at += icon_piece_bytes) {
        const auto piece = bytes.substr(at, icon_piece_bytes);
        if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(piece.data()), piece.size(),
                                     nullptr))
            break;
    }
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    auto* image = declared.refused ? nullptr : gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!image || !within_icon_bound(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image))) {
        logger.warn("[browser] 网页图标太大或读不出（{} x {}），不用", declared.width, declared.height);
        return std::nullopt;
    }
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    const double scale = std::min(1.0, static_cast<double>(page_icon_side) / std::max(width, height));
    const Object<GdkPixbuf> scaled(
        gdk_pixbuf_scale_simple(image, std::max(1, static_cast<int>(std::lround(width * scale))),
                                std::max(1, static_cast<int>(std::lround(height * scale))), GDK_INTERP_BILINEAR));
    gchar* png = nullptr;
    gsize length = 0;
    if (!scaled || !gdk_pixbuf_save_to_buffer(scaled.get(), &png, &length, "png", nullptr, nullptr))
        return std::nullopt;
    std::string encoded(png, length);
    g_free(png);
    return encoded;
}

/// What one fetch of an icon learns on its way.
struct IconFetch {
    std::string label;
    std::string url;
    fs::path file;
    bool failed = false;
    bool too_large = false;
};

}  // namespace

void WebKitTabPages::find_icon(Page& page) {
    if (page.popup) return;
    // The engine fetches a download with the program's languages, not the environment's, which only its pages send:
    // an environment that speaks languages of its own fetches no icons rather than show the site the desktop's.
    if (const auto* profile = profile_of(page.env); !profile || !profile->languages.empty()) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "limit", g_variant_new_uint64(icon_address_chars));
    const WhenReady ready([this, label = page.label](GObject* source, GAsyncResult* result) {
        const Object<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        auto* page = find(label);
        if (!page || page->view.get() != WEBKIT_WEB_VIEW(source)) return;
        const auto address = value ? json_of(value.get()) : Json();
        if (!address.is_string() || address.get_ref<const std::string&>().size() > icon_address_chars) return;
        const auto& url = address.get_ref<const std::string&>();
        // The same icon as the document before: its bytes are still ours.
        if (url == page->icon_url && !page->icon_bytes.empty()) return report(*page, PageEventKind::IconChanged);
        fetch_icon(*page, url);
    });
    webkit_web_view_call_async_javascript_function(page.view.get(), icon_address_script.data(), -1,
                                                   g_variant_builder_end(&arguments), world_name(ScriptWorld::Program),
                                                   nullptr, nullptr, ready.callback, ready.data);
}

void WebKitTabPages::fetch_icon(Page& page, const std::string& url) {
    stop_icon_fetch(page);
    auto folder = icon_folder();
    if (!folder) return logger.warn("[browser] 网页图标没处放: {}", folder.error().message());
    // Through the page's own network, cookies and exit, as the engine would have fetched it; but into our hands.
    auto* download = webkit_web_view_download_uri(page.view.get(), url.c_str());
    mark_program_download(download);
    page.icon_fetch.reset(download);
    auto fetch = std::make_shared<IconFetch>(
        IconFetch{.label = page.label, .url = url, .file = *folder / fmt::format("{}.icon", next_icon_file_++)});
    connect_signal(download, "decide-destination", [fetch](WebKitDownload* download, char*) -> gboolean {
        webkit_download_set_allow_overwrite(download, true);
        const Text uri(g_filename_to_uri(fetch->file.c_str(), nullptr, nullptr));
        webkit_download_set_destination(download, uri.get());
        return true;
    });
    connect_signal(download, "received-data", [fetch](WebKitDownload* download, guint64) {
        if (webkit_download_get_received_data_length(download) <= page_icon_bytes || fetch->too_large) return;
        fetch->too_large = true;
        webkit_download_cancel(download);
    });
    connect_signal(download, "failed", [fetch](WebKitDownload*, GError*) { fetch->failed = true; });
    // Comes after "failed" too.
    connect_signal(download, "finished", [this, fetch](WebKitDownload* download) {
        std::string bytes;
        if (!fetch->failed) {
            // Fails on more than the bound, which the engine may have written before it heard the cancel.
            auto read = read_file(fetch->file, page_icon_bytes);
            if (read) bytes = std::move(*read);
            fetch->too_large = fetch->too_large || !read;
        }
        std::error_code ignored;
        fs::remove(fetch->file, ignored);
        auto* page = find(fetch->label);
        if (!page || page->icon_fetch.get() != download) return;
        page->icon_fetch.reset();
        auto* response = webkit_download_get_response(download);
        const auto status = response ? webkit_uri_response_get_status_code(response) : 0;
        if (fetch->too_large) {
            return logger.warn("[browser] 网页图标太大或读不出（超过 {} 字节），不用: {}", page_icon_bytes,
                               quoted_address(fetch->url));
        }
        // A site without an icon answers with a page of its own, which is no icon.
        const bool answered = status == 0 ? fetch->url.starts_with("data:") : status >= 200 && status < 300;
        if (fetch->failed || !answered || !icon_mime(bytes)) return;
        page->icon_url = fetch->url;
        page->icon_bytes = std::move(bytes);
        report(*page, PageEventKind::IconChanged);
    });
}

void WebKitTabPages::stop_icon_fetch(Page& page) {
    if (auto fetch = std::move(page.icon_fetch)) webkit_download_cancel(fetch.get());
}

Result<fs::path> WebKitTabPages::icon_folder() {
    if (icon_folder_.empty()) {
        // In the program's cache, where nothing else writes: the pages of this run are the only ones that fetch.
        auto folder = windows_.folders().cache / product_identifier / "icons";
        TRY_OR(remove_folder_tree(folder), custom_error("{}", error.text));
        TRY_OR(create_private_folders(folder), custom_error("{}", error.text));
        icon_folder_ = std::move(folder);
    }
    return icon_folder_;
}

std::optional<std::string> WebKitTabPages::page_icon(const std::string& label) {
    // Copied on the main loop, where the page keeps it, and decoded here, off it.
    const auto bytes = loop_.call([&] {
        const auto* page = find(label);
        return page ? page->icon_bytes : std::string();
    });
    if (bytes.empty()) return std::nullopt;
    return decoded_icon(bytes);
}

}  // namespace tavik::platform
