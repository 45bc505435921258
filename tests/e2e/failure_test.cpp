// Why a call failed: the handle's most recent failure as a line with the
// system's error, for each kind of failure a host meets, read also from
// another thread while a transfer's worker ends; and every result in words.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/line.h"

namespace e2e {
namespace {

struct Failure {
    std::uint32_t error;
    std::string text;
};

Failure Last(QueltoHandle h) {
    char text[512];
    std::memset(text, 'x', sizeof text);
    std::uint32_t const error = Lib().Quelto_LastFailure(h, text, sizeof text);
    return {error, text};
}

// Every line ends with the time it happened.
std::regex const kTime(" at [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC$");

// The system's error, when the failure was its, stands in the line with its number.
void ExpectLine(Failure const &f, std::string const &begins, bool systems) {
    EXPECT_EQ(f.text.rfind(begins, 0), 0u) << f.text;
    EXPECT_TRUE(std::regex_search(f.text, kTime)) << f.text;
    EXPECT_LE(f.text.size(), 255u);
    if (systems) {
        EXPECT_NE(f.error, 0u) << f.text;
        EXPECT_NE(f.text.find(" (error " + std::to_string(f.error) + ") at "), std::string::npos) << f.text;
    } else {
        EXPECT_EQ(f.error, 0u) << f.text;
        EXPECT_EQ(f.text.find("(error "), std::string::npos) << f.text;
    }
}

std::string TempPath(std::string const &name) {
    static std::string const run = std::to_string(static_cast<long long>(NowMs() * 1000) % 1000000007);
    return (std::filesystem::temp_directory_path() / ("quelto_fail_" + run + "_" + name)).string();
}

std::uint16_t AwaitEnd(QueltoHandle h) {
    for (int i = 0; i < 3000; ++i) {
        std::uint16_t const s = Lib().Quelto_StLoad(h, 0, nullptr, nullptr);
        if (s != QUELTO_TRANSFER_RUNNING) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the transfer did not end";
    return QUELTO_TRANSFER_RUNNING;
}

}  // namespace

class Failures : public LineTest {};
INSTANTIATE_TEST_SUITE_P(E2E, Failures, testing::Values(LinkKind::Serial, LinkKind::Tcp), LinkName);

// Before any failure, and without a handle: nothing, and an empty text.
TEST_P(Failures, NoneYetAndANullHandle) {
    Failure const none = Last(h);
    EXPECT_EQ(none.error, 0u);
    EXPECT_EQ(none.text, "");
    char text[8] = "x";
    EXPECT_EQ(Lib().Quelto_LastFailure(nullptr, text, sizeof text), 0u);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(Lib().Quelto_LastFailure(nullptr, nullptr, 0), 0u);
}

// Opening the line: each way it fails names the step, what it was done on,
// and the system's words and number where the system refused.
TEST_P(Failures, SettingUpAndOpeningTheLine) {
    if (IsTcp()) {
        // Nobody listens on port 1.
        ASSERT_EQ(q.Quelto_TcpIpEx(h, "127.0.0.1", "1", "1000"), 1);
        EXPECT_EQ(q.Quelto_Connect(h), 0);
        ExpectLine(Last(h), "connect to 127.0.0.1:1: ", true);

        EXPECT_EQ(q.Quelto_TcpIpEx(h, "no-such-host.invalid", "23", "1000"), 0);
        Failure const unknown = Last(h);
        EXPECT_EQ(unknown.text.rfind("look up the host no-such-host.invalid: host not found", 0), 0u) << unknown.text;

        EXPECT_EQ(q.Quelto_TcpIpEx(h, "127.0.0.1", "telnet", "1000"), 0);
        ExpectLine(Last(h), "set up the line: the TCP port \"telnet\" is no number", false);
        return;
    }
    // A COM port that does not exist.
    ASSERT_EQ(q.Quelto_SetupEx(h, 250, '7', '1', 'N'), 1);
    EXPECT_EQ(q.Quelto_Connect(h), 0);
    ExpectLine(Last(h), "open COM250", true);
    EXPECT_EQ(q.Quelto_Setup(h, '1', 'Z', '1', 'N'), 0);
    ExpectLine(Last(h), "set up the line: baud code 'Z' is none of", false);
    if (!UnderWine()) {
        // Another handle has the port (Wine opens a device as often as asked).
        QueltoHandle const other = q.Quelto_Create();
        ASSERT_EQ(q.Quelto_SetupEx(other, static_cast<std::uint32_t>(line->com), '7', '1', 'N'), 1);
        ASSERT_EQ(q.Quelto_Connect(other), 1);
        ASSERT_EQ(q.Quelto_SetupEx(h, static_cast<std::uint32_t>(line->com), '7', '1', 'N'), 1);
        EXPECT_EQ(q.Quelto_Connect(h), 0);
        ExpectLine(Last(h), "open COM" + std::to_string(line->com), true);
        q.Quelto_Destroy(other);
    }
}

// Exchanges: no reply is no system error; a closed connection says so.
TEST_P(Failures, ExchangesThatFail) {
    Open();
    q.Quelto_Delay(h, 300);
    std::uint8_t data[256], length = 0;
    EXPECT_EQ(q.Quelto_POLL(h, kNobody, data, &length), QUELTO_NO_REPLY);
    ExpectLine(Last(h), "poll to terminal 3: no valid reply within 300 ms", false);
    EXPECT_EQ(q.Quelto_ESC_B(h, kNobody, data, 0), QUELTO_NO_REPLY);
    ExpectLine(Last(h), "ESC B to terminal 3: no valid reply within 300 ms", false);
    // A success later leaves the record as it was.
    EXPECT_EQ(q.Quelto_BELL(h, kAddr), QUELTO_REPLY_RECEIVED);
    EXPECT_EQ(Last(h).text.rfind("ESC B to terminal 3", 0), 0u);
    if (IsTcp()) {
        sim->Cmd("reply 1 poll silence close");
        EXPECT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_SOCKET_ERROR);
        ExpectLine(Last(h), "poll to terminal 1: the adapter closed the connection", false);
    }
    // A new initialisation forgets it.
    q.Quelto_Done(h);
    EXPECT_NE(Last(h).text, "");
    ASSERT_EQ(q.Quelto_Init(h), 1);
    EXPECT_EQ(Last(h).text, "");
}

// 0x80 and 0x81 that no step explained: said by the call itself.
TEST_P(Failures, RequestsRefusedAndRepliesThatDoNotFit) {
    Open();
    std::uint8_t data[300] = {};
    std::uint8_t length = 0;
    EXPECT_EQ(q.Quelto_ESC_P(h, kAddr, data, 9), QUELTO_DATA_TOO_LONG);
    ExpectLine(Last(h), "ESC P to terminal 1: the data does not fit in one frame: nothing was sent", false);
    EXPECT_EQ(q.Quelto_ESC_Y(h, kAddr, data, &length), QUELTO_BAD_REPLY);
    ExpectLine(Last(h), "ESC Y to terminal 1: refused before anything was sent", false);
    EXPECT_EQ(q.Quelto_POLL(h, kAddr, nullptr, &length), QUELTO_BAD_REPLY);
    ExpectLine(Last(h), "poll to terminal 1: refused before anything was sent", false);
    // A read of four bytes answered with three: the reply does not fit.
    sim->Cmd("reply 1 esc:T data T 414243");
    EXPECT_EQ(q.Quelto_ESC_T(h, kAddr, data, 4, 0), QUELTO_BAD_REPLY);
    ExpectLine(Last(h), "ESC T to terminal 1: the reply did not fit the command", false);
    // An answer is no failure: the record stays.
    EXPECT_EQ(q.Quelto_ESC_B(h, kAddr, data, 0), QUELTO_FLAG_0);
    EXPECT_EQ(Last(h).text.rfind("ESC T to terminal 1: the reply did not fit", 0), 0u);
    EXPECT_EQ(q.Quelto_POLL(nullptr, kAddr, data, &length), QUELTO_BAD_REPLY);
    // Raw calls with a null area move nothing and say why.
    EXPECT_EQ(q.Quelto_Send(h, nullptr, 3, 100), 0);
    ExpectLine(Last(h), "send of 3 bytes: refused before anything was sent", false);
    EXPECT_EQ(q.Quelto_Recv(h, nullptr, 4, 100), 0);
    ExpectLine(Last(h), "receive of 4 bytes: refused before anything was sent", false);
}

// A transfer's failure names the transfer and the step.
TEST_P(Failures, TransfersThatFail) {
    Open();
    std::string const missing = TempPath("missing.bin");
    ASSERT_EQ(q.Quelto_DnLoad(h, kAddr, "F.B", missing.c_str(), 500, 0), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_HOST_FAILURE);
    ExpectLine(Last(h), "download of \"F.B\" to terminal 1: open the host file " + missing + ": ", true);

    std::string const unwritable = TempPath("no-such-folder") + "/x.bin";
    ASSERT_EQ(q.Quelto_UpLoad(h, kAddr, unwritable.c_str(), "LOG", 500, 0), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_HOST_FAILURE);
    ExpectLine(Last(h), "upload of \"LOG\" from terminal 1: open or create the host file " + unwritable + ": ", true);

    sim->Cmd("fault 1 refuse-open");
    std::uint8_t const bytes[10] = {};
    QueltoMemoryBlock const m{const_cast<std::uint8_t *>(bytes), sizeof bytes};
    ASSERT_EQ(q.Quelto_DnLoadEx(h, kAddr, 500, 0, "F.B", 2, &m), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_REFUSED);
    ExpectLine(Last(h), "download of \"F.B\" to terminal 1: ESC L to terminal 1: the terminal refused it (NAK)", false);

    // A terminal that is not there: the opening had no reply.
    ASSERT_EQ(q.Quelto_DnLoadEx(h, kNobody, 200, 0, "F.B", 2, &m), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_REFUSED);
    ExpectLine(Last(h), "download of \"F.B\" to terminal 3: ESC L to terminal 3: no valid reply within 200 ms", false);

    // A directory is no source: the system's words.
    std::filesystem::path const folder = TempPath("folder");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(q.Quelto_DnLoad(h, kAddr, "F.B", folder.string().c_str(), 500, 0), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_HOST_FAILURE);
    ExpectLine(Last(h), "download of \"F.B\" to terminal 1: open the host file " + folder.string() + ": ", true);
    if (!UnderWine()) {
        EXPECT_NE(Last(h).text.find("Is a directory"), std::string::npos) << Last(h).text;
    }
    std::filesystem::remove(folder);

    // A start refused while a transfer runs is the start's own failure, not the transfer's.
    std::vector<std::uint8_t> const big(120 * 40, 0x41);
    QueltoMemoryBlock const b{const_cast<std::uint8_t *>(big.data()), static_cast<std::uint32_t>(big.size())};
    ASSERT_EQ(q.Quelto_DnLoadEx(h, kAddr, 500, 0, "LONG.DAT", 2, &b), 1);
    EXPECT_EQ(q.Quelto_DnLoadEx(h, kAddr, 500, 0, "NAME-OF-13-CH", 2, &m), 0);
    ExpectLine(Last(h), "start the transfer: the terminal file name is missing or longer than 12", false);
    EXPECT_EQ(q.Quelto_StLoad(h, 0, nullptr, nullptr), QUELTO_TRANSFER_RUNNING);
    EXPECT_EQ(q.Quelto_StLoad(h, 1, nullptr, nullptr), 0);

    // Refused by the start call itself.
    EXPECT_EQ(q.Quelto_DnLoadEx(h, kAddr, 500, 0, "F.B", 7, &m), 0);
    ExpectLine(Last(h), "start the transfer: kind 7 is neither", false);
    EXPECT_EQ(q.Quelto_DnLoadEx(h, kAddr, 500, 0, "NAME-OF-13-CH", 2, &m), 0);
    ExpectLine(Last(h), "start the transfer: the terminal file name is missing or longer than 12", false);
}

// Read from another thread while the worker notes its failure and ends:
// every read is one whole line, the old one or the new.
TEST_P(Failures, ReadWhileTheWorkerEnds) {
    Open();
    std::uint8_t const bytes[10] = {};
    QueltoMemoryBlock const m{const_cast<std::uint8_t *>(bytes), sizeof bytes};
    for (int round = 0; round < 3; ++round) {
        std::atomic<bool> running{true};
        std::vector<std::string> seen;
        std::thread reader([&] {
            while (running.load()) {
                Failure const f = Last(h);
                if (seen.empty() || seen.back() != f.text) seen.push_back(f.text);
            }
        });
        ASSERT_EQ(q.Quelto_DnLoadEx(h, kNobody, 100, 0, "F.B", 2, &m), 1);
        EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_REFUSED);
        running = false;
        reader.join();
        for (std::string const &text : seen) {
            if (text.empty()) continue;
            EXPECT_TRUE(std::regex_search(text, kTime)) << text;
            EXPECT_EQ(text.find("download of \"F.B\" to terminal 3: "), 0u) << text;
        }
        EXPECT_EQ(Last(h).text.find("download of \"F.B\" to terminal 3: ESC L to terminal 3: no valid reply"), 0u);
    }
}

// The kind of each failure, with the count that tells a caller whether its
// own call noted one: every failing call moves it by one at least.
TEST_P(Failures, TheKindOfEachFailure) {
    std::uint32_t serial = 7;
    EXPECT_EQ(q.Quelto_FailureKind(nullptr, &serial), QUELTO_FAILURE_NONE);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(q.Quelto_FailureKind(nullptr, nullptr), QUELTO_FAILURE_NONE);
    EXPECT_EQ(q.Quelto_FailureKind(h, &serial), QUELTO_FAILURE_NONE);
    EXPECT_EQ(serial, 0u);
    // Each step fails as it says and notes a failure of its kind.
    std::uint32_t before = 0;
    auto expectKind = [&](std::uint32_t kind, char const *what) {
        std::uint32_t after = 0;
        EXPECT_EQ(q.Quelto_FailureKind(h, &after), kind) << what << ": " << Last(h).text;
        EXPECT_NE(after, before) << what;
        before = after;
    };
    EXPECT_EQ(q.Quelto_Setup(h, '1', 'Z', '1', 'N'), 0);
    expectKind(QUELTO_FAILURE_SETUP, "a baud code refused");
    EXPECT_EQ(q.Quelto_Send(h, "x", 1, 100), 0);
    expectKind(QUELTO_FAILURE_LINK, "a raw send on a line not connected");
    Open();
    std::uint8_t data[300] = {};
    std::uint8_t length = 0;
    q.Quelto_Delay(h, 200);
    EXPECT_EQ(q.Quelto_POLL(h, kNobody, data, &length), QUELTO_NO_REPLY);
    expectKind(QUELTO_FAILURE_NO_REPLY, "a poll nobody answers");
    EXPECT_EQ(q.Quelto_ESC_P(h, kAddr, data, 9), QUELTO_DATA_TOO_LONG);
    expectKind(QUELTO_FAILURE_REQUEST, "data too long");
    EXPECT_EQ(q.Quelto_ESC_Y(h, kAddr, data, &length), QUELTO_BAD_REPLY);
    expectKind(QUELTO_FAILURE_REQUEST, "ESC Y with no transfer open");
    // The same failure twice moves the count twice.
    EXPECT_EQ(q.Quelto_POLL(h, kNobody, data, &length), QUELTO_NO_REPLY);
    expectKind(QUELTO_FAILURE_NO_REPLY, "a poll nobody answers");
    EXPECT_EQ(q.Quelto_POLL(h, kNobody, data, &length), QUELTO_NO_REPLY);
    expectKind(QUELTO_FAILURE_NO_REPLY, "the same poll again");
    // An answer is no failure.
    EXPECT_EQ(q.Quelto_ESC_B(h, kAddr, data, 0), QUELTO_FLAG_0);
    std::uint32_t same = 0;
    q.Quelto_FailureKind(h, &same);
    EXPECT_EQ(same, before);

    // Transfers: the host side, the terminal's refusal, no reply, the start refused.
    std::uint8_t const bytes[300] = {};
    QueltoMemoryBlock const m{const_cast<std::uint8_t *>(bytes), sizeof bytes};
    std::string const missing = TempPath("kind-missing.bin");
    ASSERT_EQ(q.Quelto_DnLoad(h, kAddr, "F.B", missing.c_str(), 300, 0), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_HOST_FAILURE);
    expectKind(QUELTO_FAILURE_HOST, "a source that is missing");
    sim->Cmd("fault 1 refuse-open");
    ASSERT_EQ(q.Quelto_DnLoadEx(h, kAddr, 300, 0, "F.B", 2, &m), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_REFUSED);
    expectKind(QUELTO_FAILURE_REFUSED, "ESC L answered NAK");
    ASSERT_EQ(q.Quelto_DnLoadEx(h, kNobody, 200, 0, "F.B", 2, &m), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_REFUSED);
    expectKind(QUELTO_FAILURE_NO_REPLY, "ESC L unanswered");
    EXPECT_EQ(q.Quelto_DnLoadEx(h, kAddr, 300, 0, "F.B", 7, &m), 0);
    expectKind(QUELTO_FAILURE_REQUEST, "a kind that is none");
    // Retries exhausted: the kind of the last try's cause.
    sim->Cmd("fault 1 refuse-block 2 2");
    ASSERT_EQ(q.Quelto_DnLoadEx(h, kAddr, 300, 1, "F.B", 2, &m), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_RETRIES_EXHAUSTED);
    expectKind(QUELTO_FAILURE_REFUSED, "blocks answered NAK");
    EXPECT_EQ(Last(h).text.find("download of \"F.B\" to terminal 1: the block at byte 120"), 0u) << Last(h).text;
    sim->Cmd("fault 1 silent-block 2 2");
    ASSERT_EQ(q.Quelto_DnLoadEx(h, kAddr, 200, 1, "F.B", 2, &m), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_RETRIES_EXHAUSTED);
    expectKind(QUELTO_FAILURE_NO_REPLY, "blocks unanswered");
    // The end frame unanswered after the last block was taken: still 2.
    sim->Cmd("reply 1 esc:Z silence");
    ASSERT_EQ(q.Quelto_DnLoadEx(h, kAddr, 200, 0, "F.B", 2, &m), 1);
    EXPECT_EQ(AwaitEnd(h), QUELTO_TRANSFER_FINISHED);
    expectKind(QUELTO_FAILURE_UNCONFIRMED, "ESC Z unanswered");
    ExpectLine(Last(h), "download of \"F.B\" to terminal 1: ESC Z to terminal 1: no answer: the terminal did not confirm "
                        "the end of the file", false);
    if (IsTcp()) {
        sim->Cmd("reply 1 poll silence close");
        EXPECT_EQ(q.Quelto_POLL(h, kAddr, data, &length), QUELTO_SOCKET_ERROR);
        expectKind(QUELTO_FAILURE_LINK, "the connection closed");
    }
    // A new initialisation forgets them.
    q.Quelto_Done(h);
    ASSERT_EQ(q.Quelto_Init(h), 1);
    EXPECT_EQ(q.Quelto_FailureKind(h, &serial), QUELTO_FAILURE_NONE);
    EXPECT_EQ(serial, 0u);
}

// A small buffer takes the line's beginning, always terminated; size 0 writes nothing.
TEST_P(Failures, TheLineCutToTheBuffer) {
    Open();
    q.Quelto_Delay(h, 100);
    std::uint8_t data[256], length = 0;
    EXPECT_EQ(q.Quelto_POLL(h, kNobody, data, &length), QUELTO_NO_REPLY);
    std::string const whole = Last(h).text;
    for (std::uint32_t const size : {0u, 1u, 8u}) {
        char text[16];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(q.Quelto_LastFailure(h, text, size), 0u);
        if (size == 0) {
            EXPECT_EQ(text[0], 'x');
            continue;
        }
        EXPECT_EQ(std::string(text), whole.substr(0, size - 1)) << size;
        EXPECT_EQ(text[size], 'x') << "nothing past the size";
    }
}

// Every code of every family has words; others say that they are unknown.
TEST(ResultText, EveryCodeOfEveryFamily) {
    struct Family {
        std::uint32_t family;
        std::vector<std::uint32_t> codes;
        char const *unknownWord;
    };
    Family const families[] = {
        {QUELTO_RESULT_STATUS, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x80, 0x81, 0x82, 0x83}, "unknown exchange status"},
        {QUELTO_RESULT_TRANSFER, {0, 1, 2, 0x80, 0x81, 0x82}, "unknown transfer state"},
        {QUELTO_RESULT_MODEM, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "unknown modem result"},
        {QUELTO_RESULT_RESET, {0, 1, 2, 3, 4, 5, 6}, "unknown adapter reset result"},
    };
    Product const &q = Lib();
    for (Family const &f : families) {
        std::vector<std::string> texts;
        for (std::uint32_t code = 0; code < 0x100; ++code) {
            char text[128];
            std::uint32_t const n = q.Quelto_ResultText(f.family, code, text, sizeof text);
            EXPECT_EQ(n, std::strlen(text)) << f.family << " " << code;
            bool const known = std::find(f.codes.begin(), f.codes.end(), code) != f.codes.end();
            bool const saysUnknown = std::string(text).find(f.unknownWord) == 0;
            EXPECT_EQ(known, !saysUnknown) << f.family << " " << code << ": " << text;
            if (known) texts.push_back(text);
        }
        // No two codes share their words.
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << f.family;
    }
    char text[64];
    EXPECT_GT(q.Quelto_ResultText(QUELTO_RESULT_STATUS, 0x82, text, sizeof text), 0u);
    EXPECT_EQ(std::string(text).rfind("no valid reply in time", 0), 0u) << text;
    q.Quelto_ResultText(QUELTO_RESULT_MODEM, 4, text, sizeof text);
    EXPECT_STREQ(text, "NO CARRIER");
    // Cut, with the whole length told; an unknown family gives nothing.
    std::uint32_t const whole = q.Quelto_ResultText(QUELTO_RESULT_STATUS, 0x82, nullptr, 0);
    EXPECT_EQ(q.Quelto_ResultText(QUELTO_RESULT_STATUS, 0x82, text, 8), whole);
    EXPECT_STREQ(text, "no vali");
    for (std::uint32_t const family : {0u, 5u, 0xFFFFFFFFu}) {
        std::strcpy(text, "x");
        EXPECT_EQ(q.Quelto_ResultText(family, 1, text, sizeof text), 0u);
        EXPECT_STREQ(text, "");
    }
}

}  // namespace e2e
