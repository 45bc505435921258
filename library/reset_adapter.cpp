// The adapter reset call: a private handle of the library's own, set up for
// the adapter's address, and the reset over it.
#include "library/reset_adapter.h"

#include "adapter/adapter_reset.h"
#include "include/quelto.h"
#include "library/lifecycle.h"
#include "library/shield.h"
#include "link/tcp_link.h"
#include "records/link_context.h"
#include "trace/trace.h"

namespace quelto {

ResetResult ResetAdapter(char const *host, char const *port, char const *timeout) {
    QueltoHandle const handle = CreateHandle();
    if (handle == nullptr) return ResetResult::NoResources;
    LinkContext &c = *Context(handle);
    ResetResult result = ResetResult::BadSettings;
    if (TcpConfigure(c, host, port, timeout) != 0) result = ResetOver(c);
    TraceEvent(&c, "adapter", "reset: result %u", static_cast<unsigned>(result));
    DestroyHandle(handle);
    return result;
}

}  // namespace quelto

using namespace quelto;

extern "C" {

uint16_t QUELTO_CALL Quelto_ResetKS090(char const *host, char const *port, char const *timeout) {
    return Shielded("Quelto_ResetKS090", nullptr, static_cast<std::uint16_t>(ResetResult::NoResources),
                    [&] { return static_cast<std::uint16_t>(ResetAdapter(host, port, timeout)); });
}

}  // extern "C"
