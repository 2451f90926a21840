#include "llm/commands.h"

#include "llm/bundles.h"

namespace tavik::llm {

using std::optional;
using std::string;

void register_llm_commands(CommandTable& table, const PresetTable& presets, ProfileStore& profiles,
                           std::function<Status()> require_reveal) {
    table.sync("llm_list_presets", {}, [&presets] { return presets.listing(); });
    table.sync("llm_list_profiles", {}, [&profiles] { return profiles.list(); });
    table.sync("llm_create_profile", {"input", "setActive"}, [&profiles](ApiProfileInput input, optional<bool> active) {
        return profiles.create(input, active.value_or(false));
    });
    table.sync("llm_update_profile", {"id", "input"},
               [&profiles](string id, ApiProfileInput input) { return profiles.update(id, input); });
    table.sync("llm_delete_profile", {"id"}, [&profiles](string id) { return profiles.remove(id); });
    table.sync("llm_set_active_profile", {"id"}, [&profiles](optional<string> id) { return profiles.set_active(id); });
    table.sync("llm_parse_quorvel", {"text"},
               [&presets](string text) { return parse_exchange_document(presets, text); });
    table.sync("llm_export_profile_as_quorvel", {"id"}, [&profiles, require_reveal](string id) -> Result<string> {
        TRY(require_reveal());
        return export_exchange_document(profiles, id);
    });
}

}  // namespace tavik::llm
