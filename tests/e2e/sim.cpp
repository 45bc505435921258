/*
 * Drives the terminal simulator over one loopback TCP connection with a line protocol: each
 * command goes out with a newline and is answered by one line beginning with OK. Cmd carries every
 * exchange and connects on first use; Requests and the short methods in the header parse the text
 * it returns. Socket functions come from a table resolved at run time, and trouble goes to a
 * replaceable handler.
 */
#include "tests/e2e/sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/os.h"

namespace e2e {

namespace os = quelto::os;

namespace {
void PrintAndExit(std::string const &message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(2);
}
SimFailure failure = PrintAndExit;

// The default handler ends the process, but one set through SetSimFailure may return, so callers
// still return a value of their own afterwards.
template <typename... Parts>
void Fail(Parts const &...parts) {
    std::ostringstream text;
    (text << ... << parts);
    failure(text.str());
}

os::SocketApi const &Sockets() {
    static os::SocketApi const api = [] {
        os::SocketApi a{};
        os::Module const library = os::ModuleLoad(os::kSocketLibraryName);
        void *entries[os::kSocketApiEntries] = {};
        for (std::size_t i = 0; library != nullptr && i < os::kSocketApiEntries; ++i) {
            entries[i] = os::ModuleSymbol(library, os::kSocketEntryNames[i]);
        }
        // The resolved addresses are copied over the struct as raw bytes, so kSocketEntryNames
        // must list the names in the order of the struct's function pointers.
        std::memcpy(&a, entries, sizeof a);
        unsigned char startup[os::kSocketStartupDataSize];
        // Winsock requires WSAStartup before other socket calls; 0x0101 asks for version 1.1. The
        // call is skipped where the entry did not resolve.
        if (a.WSAStartup != nullptr) a.WSAStartup(0x0101, startup);
        return a;
    }();
    return api;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of "key":"value" or "key":number in one JSON object.
std::string Field(std::string const &object, std::string const &key) {
    // The quotes and colon make the key match whole: in {"t":12,"kind":"esc"}, t gives 12 and kind
    // gives esc without its quotes. A missing key gives an empty string.
    std::string const tag = "\"" + key + "\":";
    std::size_t at = object.find(tag);
    if (at == std::string::npos) return {};
    at += tag.size();
    if (object[at] == '"') {
        std::size_t const end = object.find('"', at + 1);
        return object.substr(at + 1, end - at - 1);
    }
    std::size_t end = at;
    while (end < object.size() && object[end] != ',' && object[end] != '}') ++end;
    return object.substr(at, end - at);
}
}  // namespace

void SetSimFailure(SimFailure handler) { failure = handler; }

// Takes two digits per byte, so 410d becomes 0x41, 0x0D. A lone dash means no bytes, as ToHex
// writes it, and an odd last digit is ignored.
Bytes Hex(std::string const &hex) {
    Bytes out;
    if (hex == "-") return out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(HexValue(hex[i]) * 16 + HexValue(hex[i + 1])));
    }
    return out;
}

std::string ToHex(Bytes const &bytes) {
    if (bytes.empty()) return "-";
    static char const digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Sim::Sim(std::uint16_t controlPort) : port_(controlPort), socket_(os::kInvalidSocket) {}

Sim::~Sim() {
    if (socket_ != os::kInvalidSocket) Sockets().closesocket(socket_);
}

bool Sim::Connect() {
    os::SocketApi const &api = Sockets();
    socket_ = api.socket(os::kAfInet, os::kSockStream, os::kIpProtoTcp);
    os::SockAddrIn address{};
    address.family = os::kAfInet;
    address.port = api.htons(port_);
    address.address = api.inet_addr("127.0.0.1");
    if (socket_ == os::kInvalidSocket || api.connect(socket_, &address, sizeof address) != 0) {
        Fail("cannot reach the simulator's control port ", port_);
        return false;
    }
    return true;
}

std::string Sim::Cmd(std::string const &line) {
    if (socket_ == os::kInvalidSocket && !Connect()) return {};
    os::SocketApi const &api = Sockets();
    std::string const out = line + "\n";
    if (api.send(socket_, out.data(), static_cast<int>(out.size()), 0) != static_cast<int>(out.size())) {
        Fail("control send failed: ", line);
        return {};
    }
    for (;;) {
        // One recv may bring part of a line or more than a line, so text after the newline stays
        // in pending_ for the next call. "OK 12" returns "12", and a bare OK returns an empty
        // string.
        std::size_t const end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string reply = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!reply.empty() && reply.back() == '\r') reply.pop_back();
            if (reply == "OK") return {};
            if (reply.rfind("OK ", 0) == 0) return reply.substr(3);
            Fail("simulator refused \"", line, "\": ", reply);
            return {};
        }
        char buffer[4096];
        int const got = api.recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            Fail("control connection lost after: ", line);
            return {};
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::vector<Request> Sim::Requests() {
    std::string const json = Cmd("requests");
    std::vector<Request> out;
    std::size_t at = 0;
    while ((at = json.find('{', at)) != std::string::npos) {
        std::size_t const end = json.find('}', at);
        std::string const object = json.substr(at, end - at + 1);
        Request r;
        r.t = std::stoull(Field(object, "t"));
        r.kind = Field(object, "kind");
        std::string const addr = Field(object, "addr");
        // A missing or null address becomes -1 here, because stoi throws on text that holds no
        // number.
        r.addr = addr.empty() || addr == "null" ? -1 : std::stoi(addr);
        r.cmd = Field(object, "cmd");
        r.data = Hex(Field(object, "data"));
        out.push_back(r);
        at = end;
    }
    return out;
}

}  // namespace e2e
