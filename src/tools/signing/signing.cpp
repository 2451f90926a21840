#include "tools/signing/signing.h"

namespace tavik::tools {

std::vector<gate::Builtin> signing_tools(CodeSigning& signing) {
    return {codesign_import_from_dir(signing), codesign_materialize_local(signing)};
}

}  // namespace tavik::tools
