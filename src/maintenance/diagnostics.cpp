#include "maintenance/diagnostics.h"

#include "base/product.h"
#include "store/open_database.h"

namespace tavik::maintenance {
namespace {

struct VaultRowCounts : mcp::RowCounts {};
TAVIK_RECORD(VaultRowCounts, (credentials_active, key("credentials")), credentials_deleted,
             (capabilities_total, key("capabilities")), capabilities_enabled, (audit_logs_total, key("audit_logs")),
             (audit_first_at, key("earliest_audit_at")), (audit_last_at, key("latest_audit_at")))

struct VaultDiagnostics {
    std::string_view app_version = product_version();
    std::string_view os = "linux";
    std::string arch = machine_architecture();
    int64_t uptime_secs = 0;
    bool mcp_running = false;
    std::optional<std::string> mcp_url;
    uint64_t mcp_token_len = 0;
    uint64_t redact_bag_size = 0;
    std::string db_path;
    uint64_t db_size_bytes = 0;
    VaultRowCounts row_counts;
    std::string_view keyring_service = platform::keyring_service;
    bool hook_pre_registered = false;
    bool hook_post_registered = false;
    std::string hook_script_path;
};
TAVIK_RECORD(VaultDiagnostics, app_version, os, arch, uptime_secs, mcp_running, mcp_url, mcp_token_len, redact_bag_size,
             db_path, db_size_bytes, row_counts, keyring_service, hook_pre_registered, hook_post_registered,
             hook_script_path)

uint64_t size_or_zero(const fs::path& file) {
    std::error_code unreadable;
    const auto size = fs::file_size(file, unreadable);
    return unreadable ? 0 : size;
}

Result<VaultDiagnostics> collect(store::Database& db, const vault::LeakWatch& leak_watch, const mcp::McpService& mcp,
                                 Duration uptime) {
    const auto row_counts = TRY(mcp::metrics_row_counts(db));
    const auto endpoint = mcp.server.info();
    const auto hooks = mcp.hooks.status();
    const auto db_path = store::database_file(mcp.folders.app_data());
    return VaultDiagnostics{.uptime_secs = uptime / 1s,
                            .mcp_running = endpoint.running,
                            .mcp_url = endpoint.url,
                            .mcp_token_len = mcp.server.install_token().value_or(Secret()).size(),
                            .redact_bag_size = leak_watch.active().size(),
                            .db_path = db_path,
                            .db_size_bytes = size_or_zero(db_path),
                            .row_counts = {row_counts},
                            .hook_pre_registered = hooks.claude_user_registered,
                            .hook_post_registered = hooks.guard_registered,
                            .hook_script_path = fs::path(hooks.script_path).parent_path()};
}

}  // namespace

void register_diagnostics(CommandTable& table, store::Database& db, const vault::LeakWatch& leak_watch,
                          const mcp::McpService& mcp, const Clock& clock) {
    table.async("vault_collect_diagnostics", {},
                [&, started = clock.uptime()] { return collect(db, leak_watch, mcp, clock.uptime() - started); });
}

}  // namespace tavik::maintenance
