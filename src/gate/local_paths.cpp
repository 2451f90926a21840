#include "gate/local_paths.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/error_numbers.h"
#include "base/text.h"

namespace tavik::gate {
namespace {

constexpr size_t import_limit = 65536;
constexpr std::string_view own_data = "Tavik 自身的数据目录（金库数据库 / 密钥都在这里）";
constexpr std::string_view key_folder = "用户的密钥 / 云凭据目录（.ssh / .gnupg / .aws）";

fs::path resolved(const fs::path& path) {
    std::error_code failed;
    auto real = weakly_canonical(path, failed);
    return failed ? path : real;
}

bool names_own_folder(const fs::path& component) {
    return is_one_of(component.native(),
                     {"com.brontex.tavik", "com.brontex.tavik.dev", ".com.brontex.tavik", ".com.brontex.tavik.dev"});
}

Status require_small_regular_file(const fs::path& path, std::string_view given) {
    std::error_code failed;
    const auto status = symlink_status(path, failed);
    if (failed)
        return invalid_input("读不到文件 {}：{}（确认路径拼写与文件是否存在）", given, os_error(failed).value().text);
    if (is_symlink(status)) return invalid_input("拒绝符号链接：{}。请传链接指向的真实文件路径", given);
    if (is_directory(status)) return invalid_input("path 是目录不是文件：{}。请传具体文件的路径", given);
    if (!is_regular_file(status)) return invalid_input("不是常规文件：{}", given);
    if (const auto size = file_size(path, failed); !failed && size > import_limit) {
        return invalid_input("文件过大（{} 字节 > {} 字节上限），疑似误传非密钥文件：{}", size, import_limit, given);
    }
    return {};
}

/// Where the kernel says an open file lies now: a file moved, or a link swapped in on the way, shows here.
std::optional<fs::path> path_of_open(const UniqueFd& file) {
    std::error_code failed;
    auto path = fs::read_symlink(descriptor_path(file), failed);
    if (failed) return std::nullopt;
    return path;
}

Failure too_many_at_once(size_t reached, std::string_view entry) {
    rlimit descriptors{};
    const auto most = ::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY
                          ? fmt::format("（{}）", descriptors.rlim_cur)
                          : std::string();
    return invalid_input("一次交的文件太多：打开第 {} 个（{}）时，已到系统允许本程序同时打开的文件数上限{}，请分几次交",
                         reached, entry, most);
}

/// The threads that look at paths for a hand-over, whether a call still waits for them or not. Never destroyed: one
/// that the kernel held may come back while the process ends.
struct Looks {
    std::mutex mutex;
    std::condition_variable none_left;
    size_t running = 0;
};

Looks& looks() {
    static auto* const running = new Looks;
    return *running;
}

}  // namespace

bool LocalPaths::looks_end_within(Duration patience) {
    auto& all = looks();
    std::unique_lock lock(all.mutex);
    return all.none_left.wait_for(lock, patience, [&] { return all.running == 0; });
}

Result<fs::path> require_absolute_path(std::string_view given) {
    const auto text = trim(given);
    if (text.empty()) return invalid_input("path 不能为空：传文件的绝对路径");
    if (!text.starts_with('/') || contains(text, '\0')) {
        return invalid_input("path 必须是绝对路径（收到 {}）：把项目目录拼上去再传，如 /home/me/project/keys/app.key",
                             given);
    }
    const auto normal = fs::path(text).lexically_normal();
    return fs::path("/") / strip(normal.native(), "/");
}

LocalPaths::LocalPaths(const UserFolders& folders, Duration unanswered_after) : unanswered_after_(unanswered_after) {
    const auto protect = [this](std::string_view reason, std::initializer_list<fs::path> paths) {
        for (const auto& path : paths) places_.insert(places_.end(), {{path, reason}, {resolved(path), reason}});
    };
    protect("系统目录", {"/bin", "/boot", "/lib", "/lib64", "/sbin", "/usr"});
    protect("系统虚拟文件系统（/proc /sys /dev）", {"/proc", "/sys", "/dev"});
    protect("系统口令 / 提权配置文件",
            {"/etc/shadow", "/etc/shadow-", "/etc/gshadow", "/etc/gshadow-", "/etc/sudoers", "/etc/sudoers.d"});
    protect("系统密钥环目录", {folders.data / "keyrings", folders.data / "kwalletd"});
    protect("开机自启目录", {folders.config / "autostart", "/etc/xdg/autostart"});
    protect(own_data, {folders.app_data(), folders.app_home()});
    for (const auto* name : {".ssh", ".gnupg", ".aws"}) {
        const auto path = folders.home / name;
        key_places_.insert(key_places_.end(), {{path, key_folder}, {resolved(path), key_folder}});
    }
}

std::optional<std::string_view> LocalPaths::protected_path_reason(const fs::path& path, KeyFolders keys) const {
    for (const auto& place : places_) {
        if (is_within(path, place.path)) return place.reason;
    }
    if (std::ranges::any_of(path, names_own_folder)) return own_data;
    if (keys == KeyFolders::Protected) {
        for (const auto& place : key_places_) {
            if (is_within(path, place.path)) return place.reason;
        }
    }
    return std::nullopt;
}

Result<GuardedPath> LocalPaths::guard(const fs::path& path, std::string_view given, KeyFolders keys) const {
    TRY(guard_resolved(resolved(path), given, keys));
    return guard_resolved(path, given, keys);
}

Result<GuardedPath> LocalPaths::guard_resolved(const fs::path& real, std::string_view given, KeyFolders keys) const {
    if (const auto reason = protected_path_reason(real, keys)) {
        return permission_denied("拒绝操作此路径（{}）：{}。换一个普通的项目 / 备份目录再试", *reason, given);
    }
    return GuardedPath(real);
}

Result<GuardedPath> LocalPaths::resolve_unprotected(std::string_view given, KeyFolders keys) const {
    if (contains(given, '\0')) return os_error(EINVAL);
    std::error_code no_current_folder;
    const auto path = absolute(fs::path(given), no_current_folder);
    // ".." after a missing folder is dropped by name, and that can uncover a link: the check resolves once more.
    const auto real = (resolved(path.parent_path()) / path.filename()).lexically_normal();
    return guard(real, given, keys);
}

/// What the thread that resolves a hand-over shares with the call that waits for it, which may leave it behind. It
/// owns all it uses, its own copy of the guard included.
struct LocalPaths::Resolving {
    Resolving(const LocalPaths& paths, std::vector<std::string> entries) : guard(paths), given(std::move(entries)) {}

    const LocalPaths guard;
    const std::vector<std::string> given;
    std::atomic<size_t> at = 0;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<Result<std::vector<HeldFile>>> result;
};

Result<std::vector<HeldFile>> LocalPaths::hold_files_to_hand_over(const std::vector<std::string>& given,
                                                                  std::stop_token stop) const {
    // A look at a path on a share that stopped answering waits in the kernel, where no stop reaches: it gets a
    // thread that the call may leave behind.
    const auto resolving = std::make_shared<Resolving>(*this, given);
    {
        const std::lock_guard counting(looks().mutex);
        ++looks().running;
    }
    std::thread([resolving] {
        auto result = resolving->guard.hold_now(resolving->given, resolving->at);
        {
            const std::lock_guard lock(resolving->mutex);
            resolving->result = std::move(result);
            resolving->changed.notify_all();
        }
        const std::lock_guard counting(looks().mutex);
        if (--looks().running == 0) looks().none_left.notify_all();
    }).detach();

    std::unique_lock lock(resolving->mutex);
    // Each path has its own while: a long list on a slow disk that answers is not refused.
    for (size_t seen = resolving->at; !resolving->result; seen = resolving->at) {
        const bool moved = resolving->changed.wait_for(lock, stop, unanswered_after_,
                                                       [&] { return resolving->result || resolving->at != seen; });
        if (stop.stop_requested()) return cancelled();
        if (!moved) {
            const std::chrono::duration<double> waited = unanswered_after_;
            return invalid_input(
                "路径 {} 在 {:g} 秒内没有响应（它所在的网络共享或挂载可能已断开），请确认它可以访问后重试",
                seen < given.size() ? given[seen] : join(given, ", "), waited.count());
        }
    }
    return std::move(*resolving->result);
}

Result<std::vector<HeldFile>> LocalPaths::hold_now(const std::vector<std::string>& given,
                                                   std::atomic<size_t>& at) const {
    std::vector<HeldFile> files;
    std::vector<std::string> missing;
    for (at = 0; at < given.size(); ++at) {
        const auto& entry = given[at];
        const auto path = TRY(require_absolute_path(entry));
        TRY(guard(path, entry, KeyFolders::Protected));
        std::error_code failed;
        // The file itself, not a link to it: what the prompt shows is what gets encrypted or packed.
        const auto real = canonical(path, failed);
        if (failed || !is_file(real)) {
            missing.push_back(entry);
            continue;
        }
        auto checked = TRY(guard_resolved(real, entry, KeyFolders::Protected));
        auto opened = open_file(real, O_RDONLY | O_NOFOLLOW);
        if (!opened) {
            // Every file is held until the act: past what the process may hold, the next one exists all the same.
            if (const auto number = os_error_number(opened.error()); number == EMFILE || number == ENFILE) {
                return too_many_at_once(files.size() + 1, entry);
            }
            missing.push_back(entry);
            continue;
        }
        // Between resolving and opening, a folder on the way may have become a link to somewhere else.
        if (path_of_open(*opened) != real) return invalid_input("文件在检查时被移动或替换了，请重试: {}", entry);
        struct stat info {};
        if (::fstat(opened->get(), &info) != 0) return os_error(errno);
        // Its other names, a key's say, are nowhere in the prompt.
        if (info.st_nlink > 1) {
            return invalid_input("该文件有多个硬链接，审批里只看得到这一个名字，请传一个只有一个名字的文件: {}", entry);
        }
        files.push_back(HeldFile(std::move(checked), std::make_shared<const UniqueFd>(std::move(*opened))));
    }
    if (!missing.empty()) return invalid_input("这些路径不存在或不是文件: {}", join(missing, ", "));
    return files;
}

Result<Secret> LocalPaths::read_import_file(std::string_view given) const {
    const auto path = TRY(guard(TRY(require_absolute_path(given)), given)).path();
    TRY(require_small_regular_file(path, given));

    const auto read = [](const UniqueFd& file) { return read_up_to(file, import_limit + 1); };
    Secret bytes(TRY_OR(open_file(path, O_RDONLY | O_NOFOLLOW).and_then(read),
                        invalid_input("读取文件失败 {}：{}", given, error.text)));
    if (bytes.size() > import_limit)
        return invalid_input("文件过大（{} 字节 > {} 字节上限）：{}", bytes.size(), import_limit, given);
    return bytes;
}

}  // namespace tavik::gate
