/*
 * Loads the library named by QUELTO_E2E_LIB on the first call of Lib() and fills one shared table
 * of its exports; a failure ends the process with status 2.
 */
#include "tests/e2e/product.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os.h"

namespace e2e {

Product const &Lib() {
    static Product const product = [] {
        Product p;
        char const *path = std::getenv("QUELTO_E2E_LIB");
        if (path == nullptr) {
            std::fprintf(stderr, "QUELTO_E2E_LIB is not set\n");
            std::exit(2);
        }
        quelto::os::Module const module = quelto::os::ModuleLoad(path);
        if (module == nullptr) {
            std::fprintf(stderr, "cannot load %s\n", path);
            std::exit(2);
        }
        int missing = 0;
// Each name must be both a Product member and an exported symbol; memcpy moves the address from an
// object pointer into a function pointer.
#define QUELTO_EXPORT_NAME(name)                                  \
    if (void *symbol = quelto::os::ModuleSymbol(module, #name)) { \
        std::memcpy(&p.name, &symbol, sizeof p.name);             \
    } else {                                                      \
        std::fprintf(stderr, "export missing: %s\n", #name);      \
        ++missing;                                                \
    }
#include "quelto_exports.inc"
#undef QUELTO_EXPORT_NAME
        // Tested after the whole list, so one run reports every missing export.
        if (missing != 0) std::exit(2);
        return p;
    }();
    return product;
}

}  // namespace e2e
