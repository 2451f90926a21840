#include "desktop/launch_arguments.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"
#include "net/url.h"

namespace tavik::desktop {
namespace {

constexpr size_t max_argument_size = 8192;
constexpr size_t max_links_and_files = 20;

std::span<const std::string> operands(const platform::Launch& launch) {
    return std::span(launch.arguments).subspan(launch.arguments.empty() ? 0 : 1);
}

std::optional<std::string_view> sanitize_launch_arg(std::string_view argument) {
    argument = trim(argument);
    const auto is_control = [](char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); };
    if (argument.empty() || argument.size() > max_argument_size) return std::nullopt;
    if (std::ranges::any_of(to_code_points(argument), is_control)) return std::nullopt;
    return argument;
}

bool is_file_of_type(const fs::path& path, std::initializer_list<std::string_view> extensions) {
    return is_one_of(ascii_lower(path.extension().native()), extensions) && is_file(path);
}

std::optional<std::string> as_web_link(std::string_view argument) {
    const auto url = net::Url::parse(argument);
    if (!url || !url->is_http()) return std::nullopt;
    if (!url->username().empty() || !url->password().empty()) return std::nullopt;
    return url->href();
}

std::optional<std::string> as_document_url(std::string_view argument) {
    if (!argument.starts_with('/') || argument.starts_with("//")) return std::nullopt;
    if (!is_file_of_type(argument, {".html", ".htm", ".xhtml", ".shtml", ".pdf", ".svg", ".webp", ".avif"})) {
        return std::nullopt;
    }
    return "file://" + percent_encode(argument, "/!$&'()*+,:;=@");
}

/// The request that the first "--verb=" argument stands for, still without paths.
std::optional<ShellRequest> parse_verb(const platform::Launch& launch) {
    for (const auto& argument : operands(launch)) {
        const auto text = strip_prefix(argument, "--verb=");
        if (!text) continue;
        const auto parts = split_once(*text, ":");
        const auto verb = enum_from_name<ShellVerb>(parts ? parts->first : *text);
        if (verb != ShellVerb::Compress) return verb && !parts ? std::optional(ShellRequest{*verb}) : std::nullopt;
        const auto format = parts ? enum_from_name<ArchiveFormat>(to_lower(trim(parts->second))) : ArchiveFormat::Zip;
        return format ? std::optional(ShellRequest{*verb, format}) : std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string> existing_paths(const platform::Launch& launch) {
    std::vector<std::string> paths;
    for (const auto& argument : operands(launch)) {
        if (argument.empty() || argument.starts_with('-')) continue;
        const auto path = launch.working_folder / argument;
        if (path.is_absolute() && path_exists(path)) paths.push_back(path);
    }
    return paths;
}

}  // namespace

ExternalOpen parse_external_open(const platform::Launch& launch) {
    // The files after a verb are what it works on, not documents to show.
    const bool takes_documents = !parse_verb(launch);
    ExternalOpen open;
    for (const auto& raw : operands(launch)) {
        if (open.urls.size() + open.files.size() == max_links_and_files) break;
        const auto argument = raw.starts_with("--") ? std::nullopt : sanitize_launch_arg(raw);
        if (!argument) continue;
        if (auto link = as_web_link(*argument)) {
            open.urls.push_back(std::move(*link));
        } else if (auto document = takes_documents ? as_document_url(*argument) : std::nullopt) {
            open.files.push_back(std::move(*document));
        }
    }
    return open;
}

std::optional<ShellRequest> parse_shell_request(const platform::Launch& launch) {
    auto paths = existing_paths(launch);
    if (paths.empty()) return std::nullopt;
    const bool truncated = paths.size() > max_request_paths;
    if (truncated) paths.resize(max_request_paths);

    if (const auto asked = parse_verb(launch)) return ShellRequest{asked->verb, asked->format, paths, truncated};
    for (const auto& path : paths) {
        if (is_file_of_type(path, {".tvks"})) return ShellRequest{.verb = ShellVerb::OpenPack, .paths = {path}};
    }
    for (const auto& path : paths) {
        if (is_file_of_type(path, {".tavik"})) {
            return ShellRequest{.verb = ShellVerb::Decrypt, .paths = {path}, .confirm = true};
        }
    }
    return std::nullopt;
}

bool started_with_autostart_arg(const platform::Launch& launch) {
    return is_one_of(autostart_argument, launch.arguments);
}

}  // namespace tavik::desktop
