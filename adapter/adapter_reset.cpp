/*
 * Restarts the adapter by one of two dialogues, chosen by the peer port once the settings have
 * been accepted into the context of a handle made for this call. Port 23 runs the console dialogue
 * in one text buffer. Port 80 reads the settings page and, only if that is confirmed, posts its
 * form back through the same two buffers. The buffers are gone before the handle is destroyed, and
 * the exported function returns the result as a plain 16-bit number.
 */
#include "adapter/adapter_reset.h"

#include <cstddef>
#include <span>

#include "adapter/console_reset.h"
#include "adapter/lan_page.h"
#include "adapter/lan_submission.h"
#include "include/quelto.h"
#include "library/lifecycle.h"
#include "link/link_context.h"
#include "link/tcp_link.h"
#include "platform/os.h"
#include "trace/trace.h"

namespace quelto {

namespace {
constexpr std::size_t kTextBufferSize = 4096;
constexpr std::size_t kPageBufferSize = 8192;
constexpr std::size_t kFormBufferSize = 4096;
constexpr std::uint16_t kConsolePort = 23;
constexpr std::uint16_t kWebPort = 80;

// A zero-filled memory block, locked while held.
class Buffer {
public:
    explicit Buffer(std::size_t size) : block_(os::MemAlloc(size)) {
        data_ = block_ == nullptr ? nullptr : static_cast<char *>(os::MemLock(block_));
        if (data_ != nullptr) size_ = size;
    }
    ~Buffer() { Release(); }
    Buffer(Buffer const &) = delete;
    Buffer &operator=(Buffer const &) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    std::span<char> Span() const { return {data_, size_}; }
    // Clearing block_ makes a second call do nothing, so the destructor may follow an explicit
    // release.
    void Release() {
        if (block_ == nullptr) return;
        if (data_ != nullptr) os::MemUnlock(block_);
        os::MemFree(block_);
        block_ = nullptr;
        data_ = nullptr;
        size_ = 0;
    }

private:
    os::MemHandle block_;
    char *data_ = nullptr;
    std::size_t size_ = 0;
};

ResetResult ResetOver(LinkContext &c) {
    std::uint16_t const port = c.peerAddress.port;
    // The peer port is held in network byte order, so the constant goes through htons before the
    // comparison.
    if (port == c.socketApi.htons(kConsolePort)) {
        Buffer text(kTextBufferSize);
        return text ? ConsoleReset(c, text.Span()) : ResetResult::NoResources;
    }
    if (port == c.socketApi.htons(kWebPort)) {
        Buffer page(kPageBufferSize);
        if (!page) return ResetResult::NoResources;
        Buffer form(kFormBufferSize);
        if (!form) return ResetResult::NoResources;
        // The page text is spent once the form body is built, which lets the submission reuse page
        // for its request and reply.
        ResetResult result = ReadLanPage(c, page.Span(), form.Span());
        if (result == ResetResult::Confirmed) result = SubmitLanPage(c, page.Span(), form.Span());
        page.Release();
        form.Release();
        return result;
    }
    return ResetResult::BadPort;
}
}  // namespace

ResetResult ResetAdapter(char const *host, char const *port, char const *timeout) {
    QueltoHandle const handle = CreateHandle();
    if (handle == nullptr) return ResetResult::NoResources;
    LinkContext &c = *Context(handle);
    // Stands as the result when TcpConfigure returns 0.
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
    return static_cast<std::uint16_t>(ResetAdapter(host, port, timeout));
}

}  // extern "C"
