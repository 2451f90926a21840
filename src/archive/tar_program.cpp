/*
 * Finds out by trial what the installed bsdtar can read and write, and turns its failures into
 * messages for a person. Detection runs the tool on small probe files in a temporary folder:
 * `reads` lists ready-made archives, `writes` makes archives and lists them back, and
 * `detect_archive_support` gathers the words that passed. `archive_support_get` keeps that record
 * for the life of the process, and `tar_program_path` hands out the tool from it. When a run has
 * ended, `tar_outcome` passes its status and error text through `tar_failure_text` for the log,
 * then through `tar_failure_in_our_words` for the caller.
 */
#include "archive/tar_program.h"

#include <cstring>

#include "archive/made_folders.h"
#include "base/log.h"
#include "base/text.h"

namespace tavik::archive {
namespace {

constexpr Logger logger{"tavik_lib::services::archive"};

// Each probe is the names that its files go by and its bytes. A signature is enough for the formats that bsdtar
// recognises by their first bytes; a compression is only known to be read when a whole archive inside it lists, since
// bsdtar recognises a compression it can't undo and then fails, or hands it to a program that isn't there.
struct ReadProbe {
    // The first word also names the probe file (`probe.tar.gz`); when the probe passes, all its
    // words go into the support record together.
    std::initializer_list<std::string_view> words;
    // Bytes that contain a NUL need their length given, because a view made from a bare literal
    // ends at the first NUL: the rar signature would lose its eighth byte, the gzip probe would
    // shrink to three. Empty for plain tar, which `reads` builds instead.
    std::string_view bytes;
    // Set when the bytes are a complete archive, which must list its member with a successful
    // exit; otherwise they are a signature, judged by the tool's error text alone.
    bool whole = false;
};
const ReadProbe read_probes[] = {
    {{"zip"}, "\x50\x4B\x03\x04"},
    {{"7z"}, "\x37\x7A\xBC\xAF\x27\x1C"},
    {{"rar"}, {"\x52\x61\x72\x21\x1A\x07\x01\x00", 8}},
    {{"cab"}, "\x4D\x53\x43\x46"},
    {{"tar"}, {}, true},
    {{"tar.gz", "tgz"},
     {"\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xED\xCF\x41\x0E\x40\x30\x10\x85\xE1\x59\x3B\xC5\x9C\x40"
      "\xA6\x88\xFB\x0C\x9A\x68\x10\x4D\x5B\x8D\xE3\xAB\x95\xB0\x46\x42\xE6\xDB\xFC\xDB\xF7\x3C\x4F\x76"
      "\xD4\x79\x58\x03\x3C\x86\x88\xEA\xAA\xC2\xBD\xC9\xB5\x49\xA9\x90\x0E\x48\x4A\x15\xA4\x00\x09\x5E"
      "\xB0\xF8\xC0\x2E\x4D\xB9\xE1\xE4\xE9\xDC\x47\x04\x8E\x66\x40\x76\x6D\x6F\xA2\x46\xA7\xB9\x43\xEB"
      "\xE6\x46\x67\x20\x84\x10\xE2\xCF\x36\x5E\x02\xB9\xB1\x00\x08\x00\x00",
      113},
     true},
    {{"tar.bz2", "tbz2"},
     {"\x42\x5A\x68\x39\x31\x41\x59\x26\x53\x59\xC1\x04\x92\x77\x00\x00\x43\x5B\x91\xD2\x90\x40\x01\x7D"
      "\x04\x01\x00\x7E\x6E\xDF\x40\x04\x00\x00\x40\x00\x08\x20\x00\x74\x2B\x29\xE5\x03\x10\x31\x00\x34"
      "\xD1\xB5\x04\xA2\x86\x9E\xA0\x00\x00\x00\x1B\x85\x6F\x90\x89\xC0\x84\x9C\x38\x1F\x10\x84\x4C\x63"
      "\x29\x52\x06\x9B\x4C\x98\x8A\x35\x11\x94\x11\x6D\x10\x28\x1B\x8A\x85\x3C\x58\xA7\x5F\x03\xB4\x19"
      "\xE4\x16\x31\x7E\xDB\xFB\x13\xE8\xBB\x8C\xAC\xAA\x4D\x25\x09\xA7\xD3\xC5\x26\x8D\x5B\xF3\x00\xFC"
      "\x5D\xC9\x14\xE1\x42\x43\x04\x12\x49\xDC",
      130},
     true},
    {{"tar.xz", "txz"},
     {"\xFD\x37\x7A\x58\x5A\x00\x00\x04\xE6\xD6\xB4\x46\x02\x00\x21\x01\x1C\x00\x00\x00\x10\xCF\x58\xCC"
      "\xE0\x07\xFF\x00\x5F\x5D\x00\x39\x98\x49\xFE\xEF\xE4\xEC\xEC\x1D\x07\xE5\xB7\x8C\x91\x3C\x5D\xB2"
      "\x2A\xD9\xE3\x66\x24\xA0\x92\xC0\xF7\xED\xC8\xC4\xEC\xA3\xDA\xC8\xF6\x8D\xBF\xDA\x6A\xD0\x66\x4C"
      "\x98\x79\x35\x13\x18\xEE\x92\x65\x04\xB5\x59\x14\x3B\x20\x4A\x35\x63\x79\x8E\x75\x2B\x2D\xAB\x60"
      "\x9C\x8F\x5A\x5F\xDE\x91\x8D\x3A\x3D\x3A\x35\x4F\x64\x88\x5C\x8B\xE4\x0D\x64\xA4\x1A\x45\x3F\xF9"
      "\xA7\xBD\x32\xE0\x26\x00\x00\x00\x8C\x10\x90\xA7\xDB\xA9\xFF\x65\x00\x01\x7B\x80\x10\x00\x00\x00"
      "\xD2\xCE\x4F\x43\xB1\xC4\x67\xFB\x02\x00\x00\x00\x00\x04\x59\x5A",
      160},
     true},
    {{"tar.zst", "tzst"},
     {"\x28\xB5\x2F\xFD\x64\x00\x07\xC5\x02\x00\x92\x44\x0F\x12\x90\xCF\x01\x90\xA3\xCD\xD8\x82\xD1\xFF"
      "\xD7\x90\x5D\xAB\x7A\xDE\xA3\x0C\x0D\x58\x92\x74\x86\x85\x18\x0D\x0C\xBB\xA6\x28\x0A\xCF\x61\x64"
      "\xFB\x6F\x8A\x6C\xBD\xFD\xD0\xE3\x64\x8C\x87\x87\x51\xFE\xBF\x83\x31\xE7\x7F\xDB\x6C\x05\x83\x33"
      "\xA2\x1A\x09\x20\x50\xB7\x3B\x8E\xF7\x0F\x89\x94\x81\x21\x81\xD2\x01\x26\x6F\xD8\x44\xF0\x3A\x36"
      "\x1D\x2F\x52\xED\x1A\xEF",
      102},
     true},
    {{"tar.lz4"},
     {"\x04\x22\x4D\x18\x64\x40\xA7\x74\x00\x00\x00\xBF\x73\x61\x6D\x70\x6C\x65\x2E\x74\x78\x74\x00\x01"
      "\x00\x46\x91\x30\x30\x30\x36\x34\x34\x20\x00\x30\x01\x00\x0C\x08\x00\x76\x30\x30\x30\x33\x31\x20"
      "\x30\x01\x00\xBF\x20\x30\x31\x31\x32\x30\x31\x00\x20\x30\x00\x01\x00\x50\x8F\x75\x73\x74\x61\x72"
      "\x00\x30\x30\xE5\x00\x30\x09\xDD\x00\x0F\x01\x00\x94\xFF\x0B\x74\x61\x76\x69\x6B\x20\x61\x72\x63"
      "\x68\x69\x76\x65\x20\x72\x65\x61\x64\x20\x70\x72\x6F\x62\x65\x0A\x00\x01\x00\xFF\xFF\xFF\xFF\xFF"
      "\xD3\x50\x00\x00\x00\x00\x00\x00\x00\x00\x00\x87\xB6\x5B\xA6",
      135},
     true},
};
// The member that every whole probe holds; the compressed probes hold a plain tar of it.
constexpr std::string_view sample_name = "sample.txt";
// 25 bytes long, the size that the tar header must state. The listing is checked for the member's
// name, not for this text; the name is fixed inside the compressed probes and can't change without
// them.
constexpr std::string_view probe_member_text = "tavik archive read probe\n";

// Each word becomes the suffix of the file that `writes` asks for, and the suffix picks the
// format. cpio and iso have no read probe, so they can show up as writable but not as readable.
constexpr std::string_view write_words[] = {"zip",     "7z",      "tar",  "tar.gz", "tar.xz",
                                            "tar.bz2", "tar.zst", "cpio", "iso"};
constexpr size_t probe_file_size = 512;
constexpr std::string_view sample_text = "tavik archive write probe\n";

// The limit holds for each run, not for the whole detection, which makes up to 29 runs: one for
// the version, ten reads, and nine writes of at most two runs each.
ProcessResult run_tar(const fs::path& tool, std::vector<std::string> args) {
    return run_process(tar_command(tool, std::move(args)), {.timeout = std::chrono::seconds(30)});
}

// Nothing when the run fails or its output isn't UTF-8. The exit status isn't looked at, and
// output without lines gives an empty string, not nothing.
std::optional<std::string> version_of(const fs::path& tool) {
    const auto run = run_tar(tool, {"--version"});
    if (!run || !is_utf8(run->out)) return std::nullopt;
    const auto lines = split_lines(run->out);
    if (lines.empty()) return std::string();
    return std::string(trim(lines.front()));
}

/// A plain ustar archive of the probe member, built here so that the tar probe owes nothing to the tool's writing.
std::string plain_tar_probe() {
    // Starts as all NULs, so fields that aren't set stay empty and each text shorter than its
    // field is ended by a NUL. `put` overwrites as many bytes as it inserts, which keeps the
    // header at 512.
    std::string header(512, '\0');
    const auto put = [&](size_t at, std::string_view text) { header.replace(at, text.size(), text); };
    put(0, sample_name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // Sizes are octal in tar: 25 bytes are written as 00000000031.
    put(124, fmt::format("{:011o}", probe_member_text.size()));
    put(136, "00000000000");
    // The checksum is defined over the header with its own field filled with spaces, so these must
    // be in place before the sum, and the other fields too.
    put(148, "        ");
    put(156, "0");
    // Two literals, since "\000" in one would be read as a single NUL; the length keeps the view
    // from ending at the NUL after "ustar".
    put(257, std::string_view("ustar\0"
                              "00",
                              8));
    unsigned sum = 0;
    for (const auto byte : header) sum += static_cast<unsigned char>(byte);
    // Six octal digits, then the NUL set below; the eighth byte of the field stays a space from
    // the fill.
    put(148, fmt::format("{:06o}", sum));
    header[154] = '\0';
    std::string body(probe_member_text);
    // Content fills whole blocks of 512 bytes, and two blocks of zeros end the archive: 512 + 512
    // + 1024 = 2048 bytes in all.
    body.resize(512, '\0');
    return header + body + std::string(1024, '\0');
}

bool reads(const fs::path& tool, const fs::path& folder, const ReadProbe& probe) {
    std::string bytes(probe.bytes);
    if (probe.whole && bytes.empty()) bytes = plain_tar_probe();
    // Pads a signature with zeros: zip's 4 bytes are followed by 508.
    if (!probe.whole) bytes.resize(probe_file_size, '\0');
    const auto file = folder / fmt::format("probe.{}", *probe.words.begin());
    if (!write_file_atomically(file, bytes)) return false;
    const auto run = run_tar(tool, {"-tf", file.string()});
    if (!run) return false;
    if (probe.whole) return run->status.success() && contains(to_utf8_lossy(run->out), sample_name);
    // A bare signature is no valid archive, so a failing exit is expected here. Only the two
    // messages that mean the format wasn't recognised count against it; lower case makes the match
    // independent of how the tool capitalises them.
    const auto said = to_lower(to_utf8_lossy(run->err));
    return !contains(said, "unrecognized archive format") && !contains(said, "does not look like a tar archive");
}

// Needs the sample file in `folder` already. A successful exit isn't enough: the archive must also
// be non-empty and list the sample when read back.
bool writes(const fs::path& tool, const fs::path& folder, std::string_view word) {
    const auto out = folder / fmt::format("probe-w.{}", word);
    std::error_code ignored;
    fs::remove(out, ignored);
    const auto made = run_tar(tool, {"-a", "-c", "-f", out.string(), "-C", folder.string(), std::string(sample_name)});
    // On failure `file_size` returns the largest value, which passes `> 0`, so the error code has
    // to be tested after it.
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
    // No PATH that holds a program: bsdtar hands some compressions to programs of that name, which a listing, read
    // within the library, never runs; without them, what bsdtar reads is what a listing reads.
    return {.program = tool.string(), .args = std::move(args), .env = {{"LC_ALL", "C.UTF-8"}, {"PATH", "/dev/null"}}};
}

// `tool` is set only at the very end, so each early return leaves it empty and `tar_program_path`
// then fails, even where `version` is already known.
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
        if (!reads(*tool, probe->path(), row)) continue;
        for (const auto word : row.words) support.read.emplace_back(word);
    }
    // Zip is the test for a usable tool. Without it the other formats found are dropped too, so
    // the record doesn't offer reading through a tool that was turned down.
    if (!is_one_of(std::string("zip"), support.read)) {
        logger.warn("读不了 zip（多半不是 bsdtar），压缩解压功能不可用");
        support.read.clear();
        return support;
    }
    // `writes` packs this file by name, so it must exist before the loop. If it can't be written,
    // `write` stays empty but the tool is still kept for reading.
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
    // Initialised once, on the first call, even when threads race to it; that call waits for the
    // whole detection. A tool installed later isn't noticed until the process restarts.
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

namespace {

/// bsdtar ends a line with the system's words for errno even when no call failed, which then say "Success".
std::string without_empty_causes(std::string_view said) {
    // The views point into `said`, which outlives them; a line without the suffix is kept as it
    // is. "a.txt: Can't open: Success" becomes "a.txt: Can't open".
    std::vector<std::string_view> lines;
    for (const auto line : split(said, "\n")) lines.push_back(strip_suffix(line, ": Success").value_or(line));
    return join(lines, "\n");
}

}  // namespace

std::string tar_failure_text(const ExitStatus& status, std::string_view error_text) {
    auto text = without_empty_causes(trim(error_text));
    // Tested after the suffixes are gone, so output of nothing but ": Success" also falls back to
    // the signal or exit code.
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

std::string tar_failure_in_our_words(std::string_view said) {
    // tar words a refusal of the system as the C library words it.
    for (const int cause : {ENOSPC, EDQUOT, EACCES, EPERM, EROFS, ENAMETOOLONG, ELOOP, EMFILE, ENFILE, EIO}) {
        // The order of the list decides, not the order in the text: with both "Permission denied"
        // and "No space left on device" in it, the full disk is reported.
        if (contains(said, std::strerror(cause))) return fmt::format("bsdtar 没有正常结束：{}", refusal_of(cause));
    }
    return "bsdtar 没有正常结束（它的原话记在日志里）";
}

// "-x" becomes "./-x" and "@a.tar" becomes "./@a.tar".
std::string as_member_argument(std::string_view name) {
    return fmt::format("./{}", name);
}

Status tar_outcome(std::string_view label, const ChildOutcome& outcome) {
    // The exit status alone decides; what a successful run said is dropped without a log entry.
    if (outcome.status.success()) return {};
    const auto said = tar_failure_text(outcome.status, decode_console_output(outcome.said));
    logger.warn("{}失败，bsdtar 的原话: {}", label, said);
    return custom_error("{}失败: {}", label, tar_failure_in_our_words(said));
}

}  // namespace tavik::archive
