#include "base/product.h"

namespace tavik {

std::string_view product_version() {
    return TAVIK_VERSION;
}

}  // namespace tavik
