// The adapter reset over a configured TCP/IP link: through the console on
// port 23, or the LAN settings page on port 80.
#include "adapter/adapter_reset.h"

#include <cstddef>
#include <span>

#include "adapter/console_reset.h"
#include "adapter/lan_page.h"
#include "adapter/lan_submission.h"
#include "link/tcp_link.h"
#include "link/transport.h"
#include "platform/os.h"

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
    explicit Buffer(std::size_t size) : data_(static_cast<char *>(os::MemTake(size, &block_))) {
        if (data_ != nullptr) size_ = size;
    }
    ~Buffer() { Release(); }
    Buffer(Buffer const &) = delete;
    Buffer &operator=(Buffer const &) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    std::span<char> Span() const { return {data_, size_}; }
    void Release() {
        if (data_ == nullptr) return;
        os::MemGiveBack(block_);
        data_ = nullptr;
        size_ = 0;
    }

private:
    os::MemHandle block_ = nullptr;
    char *data_;
    std::size_t size_ = 0;
};

}  // namespace

ResetResult ResetOver(LinkContext &c) {
    std::uint16_t const port = TcpPeerOf(c).port;
    // Each text may take the wait the link was set up with.
    std::uint32_t const windowMs = TransportOf(c).replyWaitMs(c);
    if (port == kConsolePort) {
        Buffer text(kTextBufferSize);
        return text ? ConsoleReset(c, text.Span(), windowMs) : ResetResult::NoResources;
    }
    if (port == kWebPort) {
        Buffer page(kPageBufferSize);
        if (!page) return ResetResult::NoResources;
        Buffer form(kFormBufferSize);
        if (!form) return ResetResult::NoResources;
        ResetResult result = ReadLanPage(c, page.Span(), form.Span(), windowMs);
        if (result == ResetResult::Confirmed) result = SubmitLanPage(c, page.Span(), form.Span(), windowMs);
        page.Release();
        form.Release();
        return result;
    }
    return ResetResult::BadPort;
}

}  // namespace quelto
