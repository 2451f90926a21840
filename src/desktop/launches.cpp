#include "desktop/launches.h"

#include "base/log.h"

namespace tavik::desktop {
namespace {

constexpr Logger logger{"tavik_lib::shared::shell_verb"};

constexpr Duration batch_delay = 300ms;
constexpr platform::Size shell_window_minimum{400, 220};

struct WindowLook {
    std::string title;
    platform::Size size{460, 260};
};

WindowLook look_for(const ShellRequest& request) {
    switch (request.verb) {
        case ShellVerb::Encrypt:
            return {"Tavik · 加密"};
        case ShellVerb::Decrypt:
            return {"Tavik · 解密"};
        case ShellVerb::Pack:
            return {"Tavik · 打包分享", {660, 660}};
        case ShellVerb::OpenPack:
            return {"Tavik · 打开分享包", {460, 330}};
        case ShellVerb::Compress:
            return {fmt::format("Tavik · 压缩为 {}", enum_name(request.format.value_or(ArchiveFormat::Zip)))};
        case ShellVerb::CompressAs:
            return {"Tavik · 压缩为…", {460, 350}};
        case ShellVerb::ExtractHere:
            return {"Tavik · 解压"};
        case ShellVerb::ExtractTo:
            return {"Tavik · 解压到…", {460, 350}};
    }
    return {};
}

void merge(ShellRequest& batch, const ShellRequest& request) {
    batch.paths.insert(batch.paths.end(), request.paths.begin(), request.paths.end());
    batch.confirm |= request.confirm;
    batch.truncated |= request.truncated || batch.paths.size() > max_request_paths;
    batch.paths.resize(std::min(batch.paths.size(), max_request_paths));
}

}  // namespace

Launches::Launches(const platform::Launch& first, platform::Windows& windows, MainWindow& main_window,
                   const Events& events, Scheduler& scheduler)
    : windows_(windows),
      main_window_(main_window),
      events_(events),
      scheduler_(scheduler),
      started_by_login_item_(started_with_autostart_arg(first)),
      pending_external_open_(parse_external_open(first)),
      pending_shell_request_(parse_shell_request(first)),
      start_hidden_(pending_shell_request_) {
    window_listening_ = windows_.window_event.connect([this](const std::string& label, platform::WindowEvent event) {
        if (event == platform::WindowEvent::Destroyed) forget_window(label);
    });
}

bool Launches::open_cold_start_window() {
    auto request = take_pending_request();
    if (!request) return false;
    const auto opened = open_shell_window(*request);
    if (opened) {
        logger.info("外壳冷启动：已开子窗口，主窗口保持隐藏");
        return true;
    }
    logger.error("冷启动外壳子窗口创建失败，回退主窗口: {}", opened.error().text);
    std::lock_guard lock(mutex_);
    pending_shell_request_ = std::move(request);
    start_hidden_ = false;
    return false;
}

bool Launches::main_window_starts_hidden() const {
    std::lock_guard lock(mutex_);
    return start_hidden_ || started_by_login_item_;
}

void Launches::on_second_instance(const platform::Launch& launch) {
    if (const auto open = parse_external_open(launch); !open.empty()) {
        main_window_.recall("外部链接");
        events_.emit("external://open-url", open);
    } else if (const auto request = parse_shell_request(launch)) {
        add_to_batch(*request);
    } else {
        main_window_.recall("二次启动");
    }
}

ExternalOpen Launches::take_pending_links() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_external_open_, {});
}

std::optional<ShellRequest> Launches::take_pending_request() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_shell_request_, std::nullopt);
}

std::optional<ShellRequest> Launches::request_of_window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const auto found = window_requests_.find(label);
    return found == window_requests_.end() ? std::nullopt : std::optional(found->second);
}

void Launches::add_to_batch(const ShellRequest& request) {
    std::unique_lock lock(mutex_);
    if (batch_ && batch_->verb == request.verb && batch_->format == request.format) return merge(*batch_, request);
    const auto displaced = std::exchange(batch_, request);
    scheduler_.after(batch_delay, [this, number = ++batch_number_](std::stop_token) { flush_batch(number); });
    lock.unlock();
    if (displaced) dispatch_shell_request(*displaced);
}

void Launches::flush_batch(uint64_t number) {
    std::unique_lock lock(mutex_);
    const auto request = number == batch_number_ ? std::exchange(batch_, std::nullopt) : std::nullopt;
    lock.unlock();
    if (request) dispatch_shell_request(*request);
}

void Launches::dispatch_shell_request(const ShellRequest& request) {
    const auto opened = open_shell_window(request);
    if (opened) return;
    logger.error("外壳子窗口创建失败，回退主窗口: {}", opened.error().text);
    main_window_.recall("外壳动作");
    events_.emit("shell://verb", request);
}

Status Launches::open_shell_window(const ShellRequest& request) {
    std::unique_lock lock(mutex_);
    const auto label = fmt::format("shell-{}-{}", enum_name(request.verb), window_counter_++);
    window_requests_[label] = request;
    lock.unlock();

    const auto [title, size] = look_for(request);
    const auto opened = windows_.open({.label = label, .title = title, .size = size, .min_size = shell_window_minimum});
    if (opened) return {};
    forget_window(label);
    return custom_error("创建外壳窗口失败: {}", opened.error().text);
}

void Launches::forget_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    window_requests_.erase(label);
}

void register_launch_commands(CommandTable& table, Launches& launches) {
    table.sync("main_window_starts_hidden", {}, [&] { return launches.main_window_starts_hidden(); });
    table.sync("external_link_pending", {}, [&] { return launches.take_pending_links(); });
    table.sync("shell_pending_verb", {}, [&] { return launches.take_pending_request(); });
    table.sync("shell_window_request", {},
               [&](CallingWindow window) { return launches.request_of_window(window.label); });
}

}  // namespace tavik::desktop
