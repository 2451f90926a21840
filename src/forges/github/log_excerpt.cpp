/*
 * Cuts a job log down to the lines worth reading. The log is split and cleaned line by line, then
 * the view selects windows of line indices by search, by tail or around errors. The windows are
 * merged into one ascending list, which is printed with line numbers and marks for the gaps.
 * Indices refer to the whole cleaned log, so a printed number is the line's place in the log and
 * not in the excerpt.
 */
#include "forges/github/log_excerpt.h"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

#include "base/text.h"

namespace tavik::forges::github {
namespace {

constexpr size_t most_lines = 400;
constexpr size_t most_context = 20;
constexpr size_t tail_without_marker = 80;
constexpr std::string_view error_marker = "##[error]";

using Lines = std::vector<std::string>;

/// Line indices; `end` is the first that is outside.
struct Window {
    size_t begin;
    size_t end;
};

// A time stamp is recognized by its shape. The size test must come first, as it keeps the indexing
// in bounds. Without "Z " in the first 40 characters the line is returned whole.
std::string_view without_time_stamp(std::string_view line) {
    const bool stamped =
        line.size() >= 21 && is_ascii_digit(line[0]) && line[4] == '-' && line[7] == '-' && line[10] == 'T';
    const auto end = stamped ? line.substr(0, 40).find("Z ") : line.npos;
    return end == line.npos ? line : line.substr(end + 2);
}

std::string clean_log_line(std::string_view line) {
    std::string clean;
    auto rest = without_time_stamp(line);
    // Each turn keeps the text before an escape sequence and drops the sequence up to its final
    // byte, which lies between @ and ~. After the escape in "\x1b[31mred", "31m" goes and "red"
    // stays. A sequence that never ends takes the rest of the line with it.
    while (const auto halves = split_once(rest, "\x1b[")) {
        clean += halves->first;
        rest = halves->second;
        const auto last = std::ranges::find_if(rest, [](char c) { return c >= '@' && c <= '~'; });
        rest = last == rest.end() ? std::string_view() : std::string_view(last + 1, rest.end());
    }
    return clean.append(rest);
}

// Byte order marks must go before the split, or one would hide the time stamp of the first line.
Lines clean_lines(std::string_view log) {
    while (const auto rest = strip_prefix(log, "\uFEFF")) log = *rest;
    Lines lines;
    std::ranges::transform(split_lines(log), std::back_inserter(lines), clean_log_line);
    return lines;
}

bool is_marker_line(std::string_view line) {
    return contains(line, error_marker);
}

bool is_error_like_line(std::string_view line) {
    constexpr std::string_view signs[] = {": error",     " error lnk",  " error c",
                                          "fatal error", "panicked at", "npm err!"};
    const auto lower = to_lower(trim_start(line));
    // Marker lines get windows of their own in choose, so they are not matched again here. A line
    // that mentions a warning is passed over even if it also contains one of the signs.
    if (is_marker_line(line) || contains(lower, "warning")) return false;
    return lower.starts_with("error") || contains(line, "FAILED") ||
           std::ranges::any_of(signs, [&](auto sign) { return contains(lower, sign); });
}

/// Around the last `most` lines that match.
std::vector<Window> windows_around(const Lines& lines, const auto& matches, size_t most, size_t before, size_t after) {
    std::vector<Window> windows;
    for (size_t i = lines.size(); i-- > 0 && windows.size() < most;) {
        // Both ends are clamped, as the unsigned subtraction would otherwise wrap. With 5 lines on
        // either side, index 10 gives 5 to 16, and index 2 gives 0 to 8.
        if (matches(lines[i])) windows.push_back({i - std::min(i, before), std::min(i + after + 1, lines.size())});
    }
    return windows;
}

std::vector<Window> last_lines(const Lines& lines, size_t count) {
    if (lines.empty()) return {};
    return {{lines.size() - std::min(count, lines.size()), lines.size()}};
}

struct Choice {
    std::string title;
    std::vector<Window> windows;
};

Choice choose(const Lines& lines, const LogView& view) {
    if (const auto pattern = non_blank(view.grep)) {
        const auto context = std::min(view.context.value_or(3), most_context);
        const auto matches = [wanted = to_lower(*pattern)](auto& line) { return contains(to_lower(line), wanted); };
        return {fmt::format("搜索「{}」", *pattern), windows_around(lines, matches, most_lines, context, context)};
    }
    if (view.tail) {
        // A tail of 0 becomes 1 and one of 1000 becomes 400.
        const auto count = std::clamp<size_t>(*view.tail, 1, most_lines);
        return {fmt::format("末尾 {} 行", count), last_lines(lines, count)};
    }
    // Much more is taken before a marker than after it, since the output that explains an error
    // usually precedes it.
    auto windows = windows_around(lines, is_marker_line, 3, 40, 3);
    if (windows.empty()) {
        const auto count = std::min(lines.size(), tail_without_marker);
        return {fmt::format("没有 ##[error] 标记，显示末尾 {} 行", count), last_lines(lines, count)};
    }
    // At most 3 windows of 44 lines and 5 of 11 make 187 lines, so this view stays below
    // most_lines.
    std::ranges::copy(windows_around(lines, is_error_like_line, 5, 5, 5), std::back_inserter(windows));
    return {"报错附近", windows};
}

/// Ascending. Where there are too many, the end of the log matters most.
std::vector<size_t> indices_in(const std::vector<Window>& windows) {
    std::vector<size_t> indices;
    for (const auto [begin, end] : windows) {
        for (auto i = begin; i < end; ++i) indices.push_back(i);
    }
    // Windows can overlap and come latest first. unique removes only neighbouring duplicates, so
    // the sort has to precede it.
    std::ranges::sort(indices);
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    if (indices.size() > most_lines) indices.erase(indices.begin(), indices.end() - most_lines);
    return indices;
}

}  // namespace

std::string excerpt_of_log(std::string_view log, const LogView& view) {
    const auto lines = clean_lines(log);
    const auto choice = choose(lines, view);
    const auto shown = indices_in(choice.windows);
    auto text = fmt::format("日志共 {} 行，摘录 {} 行（{}）：", lines.size(), shown.size(), choice.title);
    if (const auto pattern = non_blank(view.grep); pattern && shown.empty()) {
        return text + fmt::format("\n  没有找到「{}」", *pattern);
    }
    const auto width = std::to_string(lines.size()).size();
    size_t next = 0;
    for (const auto index : shown) {
        // next is the index after the last line printed: after index 4 it is 5, so a jump to index
        // 9 reports 4 lines left out.
        if (index > next) text += fmt::format("\n  {:{}}│ …（省略 {} 行）", "", width, index - next);
        text += fmt::format("\n  {:>{}}│ {}", index + 1, width, lines[index]);
        next = index + 1;
    }
    if (shown.size() < lines.size())
        text += "\n→ 看更多：tail=200 看末尾，或 grep=关键词（如 error、panicked、failed）按关键词搜";
    return text;
}

}  // namespace tavik::forges::github
