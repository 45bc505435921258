// The adapter reset against the adapter simulator: the console dialogue and
// the web page's read and submission, byte for byte, and every result the
// simulator's faults can bring about.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "tests/e2e/product.h"
#include "tests/e2e/sim.h"

namespace e2e {
namespace {

double NowMs() { return static_cast<double>(quelto::os::MonotonicNs()) / 1e6; }

std::string Text(Bytes const &bytes) { return std::string(bytes.begin(), bytes.end()); }

// The integer (or true/false as 1/0) after "key": in a JSON object.
long JsonNumber(std::string const &json, std::string const &key) {
    std::size_t const at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    char const *value = json.c_str() + at + key.size() + 3;
    if (std::strncmp(value, "true", 4) == 0) return 1;
    if (std::strncmp(value, "false", 5) == 0) return 0;
    return std::strtol(value, nullptr, 10);
}

// The list "key":[[t,"hex"],...] of the first record in a JSON array: what
// the simulator read or wrote, with its times (ns).
std::vector<std::pair<double, Bytes>> Chunks(std::string const &json, std::string const &key) {
    std::vector<std::pair<double, Bytes>> out;
    std::size_t at = json.find("\"" + key + "\":[");
    if (at == std::string::npos) return out;
    at += key.size() + 4;
    while (json.compare(at, 1, "[") == 0) {
        std::size_t const comma = json.find(',', at);
        std::size_t const close = json.find("\"]", comma);
        double const t = std::strtod(json.c_str() + at + 1, nullptr);
        out.emplace_back(t / 1e6, Hex(json.substr(comma + 2, close - comma - 2)));
        at = close + 2;
        if (json.compare(at, 1, ",") == 0) ++at;
    }
    return out;
}

// The name=value pairs of the form the simulator decoded from a submission.
std::vector<std::string> FormNames(std::string const &webRequests) {
    std::vector<std::string> names;
    std::size_t at = webRequests.find("\"form\":[[");
    if (at == std::string::npos) return names;
    at += 8;
    while (webRequests.compare(at, 2, "[\"") == 0) {
        std::size_t const end = webRequests.find('"', at + 2);
        names.push_back(webRequests.substr(at + 2, end - at - 2));
        at = webRequests.find(']', end) + 1;
        if (webRequests.compare(at, 1, ",") == 0) ++at;
    }
    return names;
}

class AdapterReset : public testing::Test {
protected:
    void SetUp() override {
        if (char const *why = std::getenv("QUELTO_E2E_ADAPTER_UNAVAILABLE")) {
            GTEST_SKIP() << "the adapter simulator cannot listen on ports 23 and 80 here: " << why;
        }
        char const *control = std::getenv("QUELTO_E2E_ADAPTER_CONTROL");
        char const *address = std::getenv("QUELTO_E2E_ADAPTER_ADDRESS");
        ASSERT_NE(control, nullptr);
        ASSERT_NE(address, nullptr);
        address_ = address;
        sim = std::make_unique<Sim>(static_cast<std::uint16_t>(std::atoi(control)));
        sim->Reset();
    }

    int Reset(char const *port, char const *timeoutMs) {
        return q.Quelto_ResetKS090(address_.c_str(), port, timeoutMs) & 0xFFFF;
    }
    long Status(std::string const &key) { return JsonNumber(sim->Cmd("status"), key); }
    // The address as the requests name it: each part in three digits.
    std::string PaddedAddress() const {
        unsigned a, b, c, d;
        std::sscanf(address_.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
        char text[16];
        std::snprintf(text, sizeof text, "%03u.%03u.%03u.%03u", a, b, c, d);
        return text;
    }

    Product const &q = Lib();
    std::unique_ptr<Sim> sim;
    std::string address_;
};

// Generous bounds for calls made of fixed pauses (a loaded machine, Wine).
constexpr double kSlackMs = 3000;

TEST_F(AdapterReset, TheConsoleIsAnsweredInTurnAndConfirmsTheRestart) {
    double const start = NowMs();
    EXPECT_EQ(Reset("23", "2000"), QUELTO_RESET_CONFIRMED);
    double const took = NowMs() - start;
    EXPECT_EQ(sim->Cmd("console-raw"), "0d380d");  // Enter; then 8 and Enter
    EXPECT_EQ(Status("reboots"), 1);
    EXPECT_EQ(Status("console_connections"), 1);
    EXPECT_EQ(Status("web_connections"), 0);
    // Each answer waits for the text's read and pause, a quiet read (its whole
    // socket wait) and its pause, and the pause before the answer.
    std::string const record = sim->Cmd("console-rx");
    auto const sent = Chunks(record, "tx");
    auto const got = Chunks(record, "rx");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, Hex("0d"));
    EXPECT_EQ(got[1].second, Hex("380d"));
    double greetingEnd = 0, menuEnd = 0;
    for (auto const &[t, bytes] : sent) {
        if (t < got[0].first) greetingEnd = t;
        if (t > got[0].first && t < got[1].first) menuEnd = t;
    }
    ASSERT_GT(greetingEnd, 0);
    ASSERT_GT(menuEnd, 0);
    EXPECT_GE(got[0].first - greetingEnd, 1000);
    EXPECT_GE(got[1].first - menuEnd, 1000);
    // The connection settles 250 ms; the three texts' pauses, two quiet reads
    // and the two answers' pauses follow; the last quiet read is the close.
    EXPECT_GE(took, 250 + 3 * 500 + 2 * 250 + 2 * 250);
    EXPECT_LT(took, 4000 + kSlackMs);
}

TEST_F(AdapterReset, TheConsoleDialogueGoesOnOnlyWhileEachStepSucceeds) {
    struct Case {
        char const *what;
        std::vector<std::string> setup;
        int result;
        char const *answered;  // what the console received
        long reboots;
    };
    Case const cases[] = {
        // "conti", then "nue ..." 300 ms later: found across the two reads.
        {"the marker split over two reads", {"fault greeting split=-7:300"}, 0, "0d380d", 1},
        {"greeting without \"Setup Program\"", {"fault greeting without=setup-program"}, 5, "-", 0},
        {"silence", {"fault greeting silent"}, 5, "-", 0},
        {"early close", {"fault greeting cut=0"}, 5, "-", 0},
        {"menu without \"Number\"", {"fault menu without=number"}, 5, "0d", 0},
        // Entry 8 went out: the adapter restarts, but never said so.
        {"restart text without \"End\"", {"fault restart without=end"}, 5, "0d380d", 1},
        // A console that never goes quiet fills the text buffer.
        {"a stream without a pause", {"sticky greeting repeat=0"}, 5, "-", 0},
        {"refused connection", {"listen console off"}, 4, nullptr, 0},
    };
    for (Case const &c : cases) {
        sim->Reset();
        for (std::string const &line : c.setup) sim->Cmd(line);
        EXPECT_EQ(Reset("23", "500"), c.result) << c.what;
        if (c.answered != nullptr) {
            EXPECT_EQ(sim->Cmd("console-raw"), c.answered) << c.what;
        }
        EXPECT_EQ(Status("reboots"), c.reboots) << c.what;
        EXPECT_EQ(Status("console_open"), 0) << c.what;  // disconnected
    }
}

TEST_F(AdapterReset, TheWebPageIsReadAndPostedBackByteForByte) {
    sim->Cmd("value LI4 7");
    sim->Cmd("value LPT 5000");
    EXPECT_EQ(Reset("80", "2000"), QUELTO_RESET_CONFIRMED);
    EXPECT_EQ(Status("web_connections"), 2);  // one for the page, one for the form
    EXPECT_EQ(Status("console_connections"), 0);
    EXPECT_EQ(Status("reboots"), 1);
    std::string const host = PaddedAddress();
    EXPECT_EQ(Text(Hex(sim->Cmd("web-raw 1"))),
              "GET /lan.htm HTTP/1.0\r\n"
              "Connection: Keep-Alive\r\n"
              "User-Agent: Mozilla/4.0 [en]\r\n"
              "Host: " +
                  host +
                  "\r\n"
                  "Accept: *.*\r\n"
                  "Accept-Encoding: gzip\r\n"
                  "Accept-Language: en-us\r\n"
                  "\r\n");
    std::string const body = "LI1=192&LI2=168&LI3=1&LI4=7&LPT=5000&submit=Save";
    EXPECT_EQ(Text(Hex(sim->Cmd("web-raw 2"))),
              "POST /lan.htm HTTP/1.0\r\n"
              "Connection: Keep-Alive\r\n"
              "User-Agent: Mozilla/4.0 [en]\r\n"
              "Host: " +
                  host +
                  "\r\n"
                  "Accept: *.*\r\n"
                  "Accept-Encoding: gzip\r\n"
                  "Accept-Language: en-us\r\n"
                  "Referer: http://" +
                  host +
                  "/lan.htm\r\n"
                  "Content-type: application/x-www-form-urlencoded\r\n"
                  "Content-length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "\r\n" +
                  body + "\r\n");
}

TEST_F(AdapterReset, APageValueCannotAddOrChangeAFieldOfTheSubmission) {
    sim->Cmd("value LI4 1&x");
    sim->Cmd("value LPT 4=a&b");
    EXPECT_EQ(Reset("80", "2000"), QUELTO_RESET_CONFIRMED);
    EXPECT_EQ(Text(Hex(sim->Cmd("web-field LI4"))), "1&x");
    EXPECT_EQ(Text(Hex(sim->Cmd("web-field LPT"))), "4=a&b");
    std::vector<std::string> const expected = {"LI1", "LI2", "LI3", "LI4", "LPT", "submit"};
    EXPECT_EQ(FormNames(sim->Cmd("web-requests")), expected);
}

TEST_F(AdapterReset, EveryEndOfADocumentIsAccepted) {
    // </html> is the default; the others on the page and on the reply.
    for (auto const &[page, saved] : {std::pair{"HTML", "em"}, std::pair{"EM", "HTML"}}) {
        sim->Reset();
        sim->Cmd(std::string("fault page end=") + page);
        sim->Cmd(std::string("fault saved end=") + saved);
        EXPECT_EQ(Reset("80", "2000"), QUELTO_RESET_CONFIRMED) << page << " " << saved;
    }
}

TEST_F(AdapterReset, TheWebPathStopsAtTheFirstFaultWithItsResult) {
    struct Case {
        char const *what;
        std::vector<std::string> setup;
        int result;
        long connections;  // a failed page read posts nothing
    };
    Case const cases[] = {
        {"a field missing", {"fault page without=field:SN3"}, 6, 1},
        {"a value too long", {"fault page value=LI4:1234"}, 6, 1},
        {"a quote missing", {"fault page without=quote:GW2"}, 6, 1},
        {"a button missing", {"fault page without=button:cancel"}, 6, 1},
        {"an error page", {"fault page as=error"}, 6, 1},
        {"no end of the document", {"fault page without=end"}, 5, 1},
        {"a page beyond the buffer", {"fault page pad-before=8200"}, 5, 1},
        // The end came before the buffer filled: what is there is read.
        {"more after the end than fits", {"fault page pad-after=8200"}, 0, 2},
        {"early close", {"fault page cut=300"}, 5, 1},
        {"silence", {"fault page silent"}, 5, 1},
        {"refused connection", {"listen web off"}, 4, 0},
        {"confirmations in the wrong order", {"fault saved reversed"}, 6, 2},
        {"no reboot confirmation", {"fault saved without=reboot"}, 6, 2},
        {"a reply without an end", {"fault saved without=end"}, 5, 2},
        {"the form refused", {"fault saved silent"}, 5, 2},
    };
    for (Case const &c : cases) {
        sim->Reset();
        for (std::string const &line : c.setup) sim->Cmd(line);
        EXPECT_EQ(Reset("80", "500"), c.result) << c.what;
        EXPECT_EQ(Status("web_connections"), c.connections) << c.what;
        EXPECT_EQ(Status("web_open"), 0) << c.what;
    }
}

TEST_F(AdapterReset, SettingsAndPortAreCheckedBeforeAnythingIsSent) {
    EXPECT_EQ(Reset("21", "500"), QUELTO_RESET_BAD_PORT);
    EXPECT_EQ(Reset("x", "500"), QUELTO_RESET_BAD_SETTINGS);
    EXPECT_EQ(Reset("23", "soon"), QUELTO_RESET_BAD_SETTINGS);
    EXPECT_EQ(Status("console_connections"), 0);
    EXPECT_EQ(Status("web_connections"), 0);
}

}  // namespace
}  // namespace e2e
