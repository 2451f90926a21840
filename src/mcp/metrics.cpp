#include "mcp/metrics.h"

#include "store/database.h"

namespace tavik::mcp {
namespace {

class Exposition {
public:
    void counter(std::string_view name, std::string_view help, uint64_t value) { add(name, "counter", help, value); }
    void gauge(std::string_view name, std::string_view help, uint64_t value) { add(name, "gauge", help, value); }

    void tool_calls(const Counters& counters) {
        constexpr std::string_view name = "tavik_mcp_tool_calls_total";
        describe(name, "counter", "Total MCP tools/call invocations");
        const std::pair<std::string_view, uint64_t> counts[] = {
            {"all", counters.tool_calls}, {"success", counters.tool_successes}, {"error", counters.tool_errors}};
        for (const auto& [status, count] : counts)
            text += fmt::format("{} {{status=\"{}\"}} {}\n", name, status, count);
    }

    std::string text;

private:
    void describe(std::string_view name, std::string_view type, std::string_view help) {
        text += fmt::format("# HELP {0} {1}\n# TYPE {0} {2}\n", name, help, type);
    }

    void add(std::string_view name, std::string_view type, std::string_view help, uint64_t value) {
        describe(name, type, help);
        text += fmt::format("{} {}\n", name, value);
    }
};

}  // namespace

Result<RowCounts> metrics_row_counts(store::Database& db) {
    const auto counts = TRY(db.query_one<RowCounts>(
        "SELECT (SELECT COUNT(*) FROM vault_credentials WHERE deleted_at IS NULL), "
        "(SELECT COUNT(*) FROM vault_credentials WHERE deleted_at IS NOT NULL), "
        "(SELECT COUNT(*) FROM vault_capabilities), (SELECT COUNT(*) FROM vault_capabilities WHERE enabled = 1), "
        "(SELECT COUNT(*) FROM vault_audit_logs), "
        "(SELECT MIN(created_at) FROM vault_audit_logs), (SELECT MAX(created_at) FROM vault_audit_logs)"));
    return *counts;
}

std::string render_metrics(const Counters& counters, Duration uptime, size_t watched_secrets,
                           const std::optional<RowCounts>& rows) {
    Exposition page;
    page.counter("tavik_uptime_seconds", "Seconds since the Tavik process started", uptime / 1s);
    page.counter("tavik_mcp_requests_total", "Total HTTP requests received by the MCP server", counters.requests);
    page.counter("tavik_mcp_errors_total", "Total MCP requests that returned an error", counters.errors);
    page.tool_calls(counters);
    page.counter("tavik_hook_resolve_total", "Total PreToolUse hook resolve requests (credential injection)",
                 counters.hook_resolves);
    page.counter("tavik_hook_check_leak_total", "Total PostToolUse hook check-leak requests",
                 counters.hook_leak_checks);
    page.counter("tavik_hook_leak_detected_total",
                 "Total times the leak guard detected a credential leak in tool output", counters.hook_leaks);
    page.gauge("tavik_redact_bag_size", "Active entries in the redact bag (recently resolved tokens)", watched_secrets);
    if (rows) {
        page.gauge("tavik_credentials_active", "Active credentials (excluding deleted)", rows->credentials_active);
        page.gauge("tavik_credentials_deleted", "Soft-deleted credentials", rows->credentials_deleted);
        page.gauge("tavik_capabilities_total", "Capabilities registered (any state)", rows->capabilities_total);
        page.gauge("tavik_capabilities_enabled", "Capabilities currently enabled", rows->capabilities_enabled);
        page.gauge("tavik_audit_logs_total", "Total audit log records stored", rows->audit_logs_total);
    }
    return std::move(page.text);
}

}  // namespace tavik::mcp
