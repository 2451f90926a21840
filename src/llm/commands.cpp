#include "llm/commands.h"

namespace tavik::llm {

void register_llm_commands(CommandTable& table, const PresetTable& presets) {
    table.sync("llm_list_presets", {}, [&presets] { return presets.listing(); });
}

}  // namespace tavik::llm
