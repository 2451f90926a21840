/*
 * Brings the stored rows of built-in capabilities into line with the tools in the code: missing
 * rows are added, flags and texts corrected, and rows without a tool deleted. Rows and tools are
 * matched by name, so a renamed tool counts as one removed and one added. The first failing step
 * ends the run. Since each step writes only where something differs, a later run can finish the
 * work.
 */
#include "gate/builtin_mirror.h"

#include <algorithm>

#include "base/log.h"
#include "base/random.h"
#include "base/text.h"

namespace tavik::gate {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::capability"};

using Tools = std::span<const Builtin>;
using Rows = std::span<const Capability>;

// The result points into `tools` and is valid only as long as they are; null means that no tool
// has the row's name.
const Builtin* tool_of(const Capability& row, Tools tools) {
    const auto found = std::ranges::find(tools, row.name, &Builtin::name);
    return found == tools.end() ? nullptr : &*found;
}

Status seed(CapabilityStore& store, Tools tools, int64_t now) {
    const auto rows = TRY(store.list());
    size_t added = 0;
    for (const auto& tool : tools) {
        // Rows of every kind count here, so a user's own capability with a tool's name keeps that
        // tool from being seeded.
        if (std::ranges::count(rows, tool.name, &Capability::name) > 0) continue;
        TRY(store.insert({.id = new_uuid(),
                          .name = tool.name,
                          .kind = CapabilityKind::Builtin,
                          .description = tool.description,
                          .input_schema = dump_json(tool.input_schema),
                          .secret_refs = tool.secret_refs,
                          .is_builtin = true,
                          .require_confirm = tool.requires_confirm,
                          .created_at = now,
                          .updated_at = now}));
        ++added;
    }
    if (added > 0) logger.info("内置能力已 seed 到数据库: {} 个新增", added);
    return {};
}

/// The column says what the gate does: whether the tool asks at every call.
Status align_confirmation(CapabilityStore& store, Rows rows, Tools tools, int64_t now) {
    size_t aligned = 0;
    for (const auto& row : rows) {
        const auto* tool = tool_of(row, tools);
        if (!tool) continue;
        const bool wanted = tool->requires_confirm;
        if (row.require_confirm != wanted) aligned += TRY(store.set_builtin_confirmation(row.id, wanted, now));
    }
    if (aligned > 0) logger.info("校准内置能力 require_confirm: {} 项已对齐集中分级", aligned);
    return {};
}

Status align_texts(CapabilityStore& store, Rows rows, Tools tools, int64_t now) {
    size_t aligned = 0;
    for (const auto& row : rows) {
        const auto* tool = tool_of(row, tools);
        if (!tool) continue;
        const auto schema = dump_json(tool->input_schema);
        // The schemas are compared as text, in the form that seed stores. If dump_json came to
        // format differently, the rows would be rewritten once and then match again.
        if (row.description == tool->description && row.input_schema == schema) continue;
        aligned += TRY(store.set_builtin_texts(row.id, tool->description, schema, now));
    }
    if (aligned > 0) logger.info("校准内置能力 description/input_schema: {} 项已对齐代码", aligned);
    return {};
}

Status remove_retired(CapabilityStore& store, Rows rows, Tools tools) {
    std::vector<std::string> removed;
    for (const auto& row : rows) {
        // The deletion is tried only when no tool has the name, and a row the store did not delete
        // stays out of the log.
        if (tool_of(row, tools) || !TRY(store.delete_builtin(row.name))) continue;
        // A row the user has switched by hand is removed like the others; the log merely notes it.
        removed.push_back(row.user_pinned ? fmt::format("{}（用户曾手动开关过）", row.name) : row.name);
    }
    if (!removed.empty()) logger.info("清理已移除的内置能力: {} 项（{}）", removed.size(), join(removed, ", "));
    return {};
}

}  // namespace

Status mirror_builtins(CapabilityStore& store, Tools tools, int64_t now) {
    TRY(seed(store, tools, now));
    // Listed again, so that the rows just seeded are included.
    auto rows = TRY(store.list());
    // This must come before remove_retired, to which a user's capability would look like a
    // built-in whose tool is gone.
    std::erase_if(rows, [](const Capability& row) { return !row.is_builtin; });
    // The steps share one snapshot of the rows. That works because this one changes only the flag,
    // while the next compares only the texts.
    TRY(align_confirmation(store, rows, tools, now));
    TRY(align_texts(store, rows, tools, now));
    return remove_retired(store, rows, tools);
}

}  // namespace tavik::gate
