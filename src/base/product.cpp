#include "base/product.h"

#include <sys/utsname.h>

namespace tavik {

std::string_view product_version() {
    return TAVIK_VERSION;
}

std::string machine_architecture() {
    utsname names{};
    uname(&names);
    return names.machine;
}

}  // namespace tavik
