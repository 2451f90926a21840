#include "archive/tar_program.h"

#include "base/log.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

constexpr Logger logger{"tavik_lib::services::archive"};

struct ReadProbe {
    std::string_view word;
    std::string_view signature;
};
constexpr ReadProbe read_probes[] = {
    {"zip", "\x50\x4B\x03\x04"},
    {"7z", "\x37\x7A\xBC\xAF\x27\x1C"},
    {"rar", {"\x52\x61\x72\x21\x1A\x07\x01\x00", 8}},
    {"xz", {"\xFD\x37\x7A\x58\x5A\x00", 6}},
    {"cab", "\x4D\x53\x43\x46"},
};
constexpr std::string_view write_words[] = {"zip",     "7z",      "tar",  "tar.gz", "tar.xz",
                                            "tar.bz2", "tar.zst", "cpio", "iso"};
constexpr size_t probe_file_size = 512;
constexpr std::string_view sample_name = "sample.txt";
constexpr std::string_view sample_text = "tavik archive write probe\n";

ProcessResult run_tar(const fs::path& tool, std::vector<std::string> args) {
    return run_process(tar_command(tool, std::move(args)), {.timeout = std::chrono::seconds(30)});
}

std::optional<std::string> version_of(const fs::path& tool) {
    const auto run = run_tar(tool, {"--version"});
    if (!run || !is_utf8(run->out)) return std::nullopt;
    const auto lines = split_lines(run->out);
    if (lines.empty()) return std::string();
    return std::string(trim(lines.front()));
}

bool reads(const fs::path& tool, const fs::path& folder, const ReadProbe& probe) {
    std::string bytes(probe.signature);
    bytes.resize(probe_file_size, '\0');
    const auto file = folder / fmt::format("probe.{}", probe.word);
    if (!write_file_atomically(file, bytes)) return false;
    const auto run = run_tar(tool, {"-tf", file.string()});
    if (!run) return false;
    const auto said = to_lower(to_utf8_lossy(run->err));
    return !contains(said, "unrecognized archive format") && !contains(said, "does not look like a tar archive");
}

bool writes(const fs::path& tool, const fs::path& folder, std::string_view word) {
    const auto out = folder / fmt::format("probe-w.{}", word);
    std::error_code ignored;
    fs::remove(out, ignored);
    const auto made = run_tar(tool, {"-a", "-c", "-f", out.string(), "-C", folder.string(), std::string(sample_name)});
    const bool written = made && made->status.success() && fs::file_size(out, ignored) > 0 && !ignored;
    const auto listed = written ? run_tar(tool, {"-tf", out.string()}) : ProcessResult();
    fs::remove(out, ignored);
    return written && listed && listed->status.success() && contains(to_utf8_lossy(listed->out), sample_name);
}

std::optional<fs::path> installed_tool() {
    return find_program("bsdtar");
}

}  // namespace

ProcessSpec tar_command(const fs::path& tool, std::vector<std::string> args) {
    return {.program = tool.string(), .args = std::move(args), .env = {{"LC_ALL", "C.UTF-8"}}};
}

ArchiveSupport detect_archive_support(const std::optional<fs::path>& tool) {
    ArchiveSupport support;
    if (!tool) {
        logger.warn("系统上找不到 tar，压缩解压功能不可用");
        return support;
    }
    support.version = version_of(*tool);
    const auto probe = TempFolder::create("tavik-archive-probe");
    if (!probe) {
        logger.warn("归档能力探测跳过：临时目录不可写");
        return support;
    }
    for (const auto& row : read_probes) {
        if (reads(*tool, probe->path(), row)) support.read.emplace_back(row.word);
    }
    if (!is_one_of(std::string("zip"), support.read)) {
        logger.warn("读不了 zip（多半不是 bsdtar），压缩解压功能不可用");
        support.read.clear();
        return support;
    }
    if (write_file_atomically(probe->path() / sample_name, sample_text)) {
        for (const auto word : write_words) {
            if (writes(*tool, probe->path(), word)) support.write.emplace_back(word);
        }
    } else {
        logger.warn("归档写能力探测跳过：临时目录不可写");
    }
    logger.info("归档能力: {} · 可读 {} · 可写 {}", support.version.value_or("?"), join(support.read, "/"),
                join(support.write, "/"));
    support.tool = tool->string();
    return support;
}

const ArchiveSupport& archive_support_get() {
    static const ArchiveSupport support = detect_archive_support(installed_tool());
    return support;
}

Result<fs::path> tar_program_path() {
    const auto& tool = archive_support_get().tool;
    if (!tool) {
        return custom_error(
            "这台电脑上找不到可用的归档工具（需要 bsdtar，Debian 的 libarchive-tools 包）。"
            "请改用 7-Zip 等专门的压缩软件。");
    }
    return fs::path(*tool);
}

std::string decode_console_output(std::string_view bytes) {
    return to_utf8_lossy(bytes);
}

std::string tar_failure_text(const ExitStatus& status, std::string_view error_text) {
    auto text = std::string(trim(error_text));
    if (text.empty()) {
        text = status.signal ? fmt::format("tar 异常退出（信号 {}），没有给出错误信息", *status.signal)
                             : fmt::format("tar 异常退出（退出码 {}），没有给出错误信息", status.code.value_or(0));
    }
    if (contains(text, "unreadable filename")) {
        text +=
            "\n（压缩包里有文件名含当前系统语言表示不了的字符，这些文件没法解出来；可以换 7-Zip、Bandizip 等压缩软件来解）";
    }
    return text;
}

std::string as_member_argument(std::string_view name) {
    return fmt::format("./{}", name);
}

Status tar_outcome(std::string_view label, const ChildOutcome& outcome) {
    if (outcome.status.success()) return {};
    return custom_error("{}失败: {}", label, tar_failure_text(outcome.status, decode_console_output(outcome.said)));
}

}  // namespace tavik::archive
