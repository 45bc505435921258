// The adapter reset's text handling, on texts captured from the adapter's
// console and web pages: the search, the console checks, the page's field
// walk, the requests byte for byte and the confirmation of the submission.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "adapter/adapter_reset.h"
#include "adapter/adapter_text.h"
#include "adapter/console_reset.h"
#include "adapter/lan_page.h"
#include "adapter/lan_submission.h"
#include "include/quelto.h"
#include "platform/os.h"
#include "tests/unit/handle.h"
#include "tests/unit/scripted_link.h"

using namespace quelto;

namespace {
// Checks the text side of the adapter reset without any connection, on whole sample texts kept as
// constants. Replaced swaps one fragment of a good text, so a broken case differs from the good
// one in a known place. Quad and Field write the same markup, which lets a case pick out a page
// field by its name, size and value. The tests go from the search and the bounded writer up to the
// console steps, the form read from the page, the two requests and the final reply, and keep no
// state between them.
std::string const kGreeting = "\r\nSerial Server Setup Program   firmware 1.20\r\n\r\nPress <Enter> to continue ...";
std::string const kMenu =
    "\r\n\r\nMain Menu\r\n---------\r\n  1. Network Settings\r\n  2. Serial Port Settings\r\n"
    "  3. Remote Device Settings\r\n  4. Manager Settings\r\n  5. Password\r\n  6. Load Factory Defaults\r\n"
    "  7. Status\r\n  8. Save and Restart\r\n  9. Exit without Saving\r\n\r\nEnter Menu Number: ";
std::string const kRestart =
    "\r\n\r\nSaving settings ... done\r\nThe serial server is rebooting, please wait ...\r\nEnd of session.\r\n";

// Writes four inputs numbered from 1 with dots between them: the name LI gives LI1 to LI4. The
// markup must match Field with size 3 to the byte, or the cases that look up a single field in the
// page would not find it.
std::string Quad(char const *name, char const *a, char const *b, char const *c, char const *d) {
    std::string s;
    char const *values[] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) s += ".";
        s += std::string("<input size=3 maxlength=3 name=") + name + std::to_string(i + 1) + " value=\"" + values[i] +
             "\">";
    }
    return s;
}

// The mask and gateway rows stand apart from the page so that a case can swap them. They must be
// defined before kPage, because strings at namespace scope in one source are built in the order
// they are written.
std::string const kMaskRow = "<tr><td>Network Mask:</td><td>" + Quad("SN", "255", "255", "255", "0") + "</td></tr>\r\n";
std::string const kGatewayRow =
    "<tr><td>Gateway IP Address:</td><td>" + Quad("GW", "192", "168", "1", "1") + "</td></tr>\r\n";

// The adapter's LAN settings page as it answers the GET, whole.
std::string const kPage =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2378\r\nPragma: no-cache\r\n\r\n"
    "<html>\r\n<HEAD><TITLE>LAN Settings</TITLE></HEAD>\r\n<body>\r\n<h2>LAN Settings</h2>\r\n"
    "<form method=\"post\" action=\"/lan.htm\">\r\n<table border=0 cellpadding=2>\r\n"
    "<tr><td>IP Address:</td><td>" +
    Quad("LI", "192", "168", "1", "50") +
    "</td></tr>\r\n"
    "<tr><td>Local Port :</td><td><input size=5 maxlength=5 name=LPT value=\"4001\"></td></tr>\r\n" +
    kMaskRow + kGatewayRow + "<tr><td>Manager IP Address [1]:</td><td>" + Quad("M1", "0", "0", "0", "0") +
    "</td></tr>\r\n"
    "<tr><td>Manager IP Address [2]:</td><td>" +
    Quad("M2", "0", "0", "0", "0") +
    "</td></tr>\r\n"
    "<tr><td>Manager IP Address [3]:</td><td>" +
    Quad("M3", "0", "0", "0", "0") +
    "</td></tr>\r\n"
    "<tr><td>Manager IP Address [4]:</td><td>" +
    Quad("M4", "0", "0", "0", "0") +
    "</td></tr>\r\n"
    "<tr><td colspan=2><b>Remote Device</b></td></tr>\r\n"
    "<tr><td>IP Address:</td><td>" +
    Quad("RI", "0", "0", "0", "0") +
    "</td></tr>\r\n"
    "<tr><td>Remote Port :</td><td><input size=5 maxlength=5 name=RPT value=\"0\"></td></tr>\r\n"
    "</table>\r\n<p><input type=\"submit\" name=\"submit\" value=\"Save\"> "
    "<input type=\"reset\" name=\"cancel\" value=\"Cancel\"></p>\r\n</form>\r\n</body>\r\n</html>";

// Changes only the first occurrence, so a fragment that appears twice must be given with enough
// around it to be the intended one: the remote row's label is picked out by adding the RI1 input.
// A fragment that is not there fails the test, so a case cannot pass unnoticed on an unchanged
// page.
std::string Replaced(std::string text, std::string const &from, std::string const &to) {
    std::size_t const at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// One number serves as both size and maxlength: 3 for a part of an address, 5 for a port.
std::string Field(char const *name, int size, char const *value) {
    return "<input size=" + std::to_string(size) + " maxlength=" + std::to_string(size) + " name=" + name +
           " value=\"" + value + "\">";
}
}  // namespace

TEST(FindText, FindsTheFirstMatchFromTheStart) {
    struct Case {
        std::int32_t start;
        char const *text;
        char const *pattern;
        std::int32_t index;
    };
    // An index counts from the beginning of the text, not from the start given, and -1 means no
    // match. In the last case "continue" comes after 6 + 8 + 3 characters, hence 17. A negative
    // start finds nothing, even where the pattern stands at index 0.
    Case const cases[] = {
        {1, "abcabc", "abc", 3},                        // the second one, counted from the beginning
        {0, "abcabc", "abc", 0}, {5, "abc", "", 0},     // an empty pattern matches whatever the start
        {0, "", "", 0},          {0, "", "a", -1},      // an empty text
        {3, "abc", "c", -1},                            // a start on the terminator
        {2, "abc", "c", 2},                             // a match on the last character
        {0, "abc", "ABC", -1},                          // exact case
        {1, "abcab", "abc", -1}, {0, "ab", "abc", -1},  // a pattern longer than the text
        {0, "aaab", "aab", 1},                          // a partial match does not hide the real one
        {-1, "abc", "a", -1},    {0, "Press <Enter> to continue ...", "continue", 17},
    };
    for (Case const &c : cases) {
        EXPECT_EQ(FindText(c.start, c.text, c.pattern), c.index)
            << "start " << c.start << " text \"" << c.text << "\" pattern \"" << c.pattern << "\"";
    }
}

TEST(FindText, AnyMarkerInTheOrderGiven) {
    char const *const markers[] = {"</html>", "</HTML>", "</em>", "</EM>"};
    for (char const *text : {"x</html>", "x</HTML>", "x</em>", "x</EM>"}) EXPECT_TRUE(FindAnyMarker(0, text, markers));
    // Both markers are present but in mixed case, which no entry spells.
    EXPECT_FALSE(FindAnyMarker(0, "</Html> </eM>", markers));
    EXPECT_FALSE(FindAnyMarker(3, "</em>", markers));  // before the start
}

TEST(TextWriter, NeverWritesPastItsBuffer) {
    std::array<char, 12> area;
    area.fill('#');
    // The writer is told of 8 bytes out of 12, and the four behind them keep their '#' if it
    // respects the limit.
    TextWriter w(std::span<char>(area.data(), 8));
    EXPECT_TRUE(w.Append("1234567"));  // seven and the terminator fill it
    EXPECT_FALSE(w.Append("8"));
    EXPECT_TRUE(w.Overflowed());
    // The refused append leaves the earlier text whole and terminated.
    EXPECT_STREQ(area.data(), "1234567");
    for (std::size_t i = 8; i < area.size(); ++i) EXPECT_EQ(area[i], '#');

    TextWriter none(std::span<char>(area.data(), 0));
    EXPECT_FALSE(none.Append(""));
}

TEST(TextWriter, FormValuesAreUrlEncoded) {
    struct Case {
        char const *value;
        char const *encoded;
    };
    // In "1%262" the escape is %26 and the last 2 is the value's own digit. A blank becomes "+",
    // so a real plus must become %2B to stay distinct. The byte E9 is negative where char is
    // signed, and must still give two hex digits.
    Case const cases[] = {
        {"192", "192"}, {"", ""},         {"1&2", "1%262"}, {"a=b", "a%3Db"},      {"1 2", "1+2"},     {"%", "%25"},
        {"+", "%2B"},   {"*-._", "*-._"}, {"\xE9", "%E9"},  {"\"<>", "%22%3C%3E"}, {"\r\n", "%0D%0A"},
    };
    for (Case const &c : cases) {
        std::array<char, 32> out{};
        TextWriter w(out);
        EXPECT_TRUE(w.AppendFormValue(c.value));
        EXPECT_STREQ(out.data(), c.encoded) << c.value;
    }
}

TEST(ConsoleSteps, AStepGoesOnWithItsMarkerItsConfirmationAndAQuietLine) {
    struct Case {
        int step;
        std::string text;
        AwaitOutcome outcome;
        bool accepted;
    };
    AwaitOutcome const good{true, true, 0};
    // The first three texts are complete. The next three lose their confirmation while the outcome
    // stays good, so the text alone causes the refusal. The last two keep the text and spoil the
    // outcome: a good text does not make up for a missing marker or a line that is not quiet.
    Case const cases[] = {
        {0, kGreeting, good, true},
        {1, kMenu, good, true},
        {2, kRestart, good, true},
        {0, Replaced(kGreeting, "Setup Program", ""), good, false},  // "continue" alone gets no answer
        {1, Replaced(kMenu, "Main Menu", "Menu"), good, false},
        {2, Replaced(kRestart, "End of session.", "Bye."), good, false},
        {0, "continue ... Setup Program", good, true},  // the confirmation may follow the marker
        {0, kGreeting, {true, false, 0}, false},        // the line never went quiet, or the buffer filled
        {0, kGreeting, {false, true, 0}, false},        // the marker did not come within the window
    };
    for (Case const &c : cases) {
        EXPECT_EQ(ConsoleTextAccepted(kConsoleSteps[c.step], c.outcome, c.text.c_str()), c.accepted)
            << "step " << c.step + 1 << ": " << c.text;
    }
    // The answers, byte for byte: Enter, then entry 8 and Enter.
    EXPECT_EQ(kConsoleSteps[0].answer, "\r");
    EXPECT_EQ(kConsoleSteps[1].answer, "8\r");
    // Nothing is left to answer once the adapter has ended the session.
    EXPECT_TRUE(kConsoleSteps[2].answer.empty());
}

TEST(LanForm, TheAddressAndLocalPortGoIntoTheBody) {
    std::array<char, 4096> form;
    form.fill('X');  // what stood there before never reaches the body
    LanFormCheck const check = ReadLanForm(kPage.c_str(), form);
    ASSERT_TRUE(check.ok) << check.missing;
    // Only the first address, the local port and the button are sent. The mask, gateway, manager
    // and remote fields are checked but stay out of the body.
    EXPECT_STREQ(form.data(), "LI1=192&LI2=168&LI3=1&LI4=50&LPT=4001&submit=Save");
}

TEST(LanForm, EveryLabelFieldQuoteAndButtonMustStandInItsPlace) {
    // A refusal names the first label, field or button that fails, so each refused case also shows
    // how far the walk got before it stopped.
    struct Case {
        char const *what;
        std::string page;
        char const *missing;  // null: the page is accepted
        char const *body;
    };
    // The walk goes forward only: with the two rows swapped, the mask is found behind the gateway
    // row, and no gateway label follows it. Address parts may have 3 characters and ports 5, also
    // in fields that are not sent, so "1234" in LI4 and "0000" in RI1 are refused while "65535" in
    // LPT passes. The limit counts the value before encoding: "1&x" has three characters and is
    // accepted, though it is written as "1%26x". A field's size belongs to the match, so LPT with
    // size 3 counts as missing.
    Case const cases[] = {
        {"no title", Replaced(kPage, "<HEAD><TITLE>LAN Settings</TITLE></HEAD>", "<head><title>404</title></head>"),
         "<HEAD><TITLE>LAN Settings</TITLE></HEAD>", nullptr},
        // Without its own label the first row's search lands in "Gateway IP Address:", after LI1.
        {"no first IP label", Replaced(kPage, "<td>IP Address:</td>", "<td></td>"), "LI1", nullptr},
        {"no local port label", Replaced(kPage, "Local Port :", "Port"), "Local Port :", nullptr},
        {"no mask label", Replaced(kPage, "Network Mask:", "Mask"), "Network Mask:", nullptr},
        {"no gateway label", Replaced(kPage, "Gateway IP Address:", "Gateway"), "Gateway IP Address:", nullptr},
        {"no manager 1 label", Replaced(kPage, "Manager IP Address [1]:", "Manager"),
         "Manager IP Address [1]:", nullptr},
        {"no manager 4 label", Replaced(kPage, "Manager IP Address [4]:", "Manager"),
         "Manager IP Address [4]:", nullptr},
        {"no remote heading", Replaced(kPage, "Remote Device", "Remote"), "Remote Device", nullptr},
        {"no remote IP label",
         Replaced(kPage, "<td>IP Address:</td><td><input size=3 maxlength=3 name=RI1",
                  "<td></td><td><input size=3 maxlength=3 name=RI1"),
         "IP Address:", nullptr},
        {"no remote port label", Replaced(kPage, "Remote Port :", "Port"), "Remote Port :", nullptr},
        {"rows out of order", Replaced(kPage, kMaskRow + kGatewayRow, kGatewayRow + kMaskRow),
         "Gateway IP Address:", nullptr},
        {"no LI3", Replaced(kPage, Field("LI3", 3, "1"), ""), "LI3", nullptr},
        {"no SN2", Replaced(kPage, Field("SN2", 3, "255"), ""), "SN2", nullptr},
        {"no RPT", Replaced(kPage, Field("RPT", 5, "0"), ""), "RPT", nullptr},
        {"LPT as a short field", Replaced(kPage, Field("LPT", 5, "4001"), Field("LPT", 3, "400")), "LPT", nullptr},
        {"no closing quote", Replaced(kPage, "name=LI2 value=\"168\"", "name=LI2 value=\"168"), "LI2", nullptr},
        {"no opening quote", Replaced(kPage, "name=LI2 value=\"168\"", "name=LI2 value=168\""), "LI2", nullptr},
        {"no quotes at the end", Replaced(kPage, "name=RPT value=\"0\"", "name=RPT value=0"), "RPT", nullptr},
        {"LI4 of four", Replaced(kPage, Field("LI4", 3, "50"), Field("LI4", 3, "1234")), "LI4", nullptr},
        {"LPT of six", Replaced(kPage, Field("LPT", 5, "4001"), Field("LPT", 5, "400123")), "LPT", nullptr},
        {"SN1 of four", Replaced(kPage, Field("SN1", 3, "255"), Field("SN1", 3, "2555")), "SN1", nullptr},
        {"GW4 of four", Replaced(kPage, Field("GW4", 3, "1"), Field("GW4", 3, "1000")), "GW4", nullptr},
        {"M34 of four", Replaced(kPage, Field("M34", 3, "0"), Field("M34", 3, "0000")), "M34", nullptr},
        {"RI1 of four", Replaced(kPage, Field("RI1", 3, "0"), Field("RI1", 3, "0000")), "RI1", nullptr},
        {"RPT of six", Replaced(kPage, Field("RPT", 5, "0"), Field("RPT", 5, "000000")), "RPT", nullptr},
        {"no Save", Replaced(kPage, "<input type=\"submit\" name=\"submit\" value=\"Save\">", ""),
         "<input type=\"submit\" name=\"submit\" value=\"Save\">", nullptr},
        {"no Cancel", Replaced(kPage, "<input type=\"reset\" name=\"cancel\" value=\"Cancel\">", ""),
         "<input type=\"reset\" name=\"cancel\" value=\"Cancel\">", nullptr},
        {"Cancel before Save",
         Replaced(kPage,
                  "<input type=\"submit\" name=\"submit\" value=\"Save\"> "
                  "<input type=\"reset\" name=\"cancel\" value=\"Cancel\">",
                  "<input type=\"reset\" name=\"cancel\" value=\"Cancel\"> "
                  "<input type=\"submit\" name=\"submit\" value=\"Save\">"),
         "<input type=\"reset\" name=\"cancel\" value=\"Cancel\">", nullptr},
        // Accepted.
        {"empty LI1", Replaced(kPage, Field("LI1", 3, "192"), Field("LI1", 3, "")), nullptr,
         "LI1=&LI2=168&LI3=1&LI4=50&LPT=4001&submit=Save"},
        {"LPT of five, RPT empty",
         Replaced(Replaced(kPage, Field("LPT", 5, "4001"), Field("LPT", 5, "65535")), Field("RPT", 5, "0"),
                  Field("RPT", 5, "")),
         nullptr, "LI1=192&LI2=168&LI3=1&LI4=50&LPT=65535&submit=Save"},
        // A value is data: it can neither end its field nor add one.
        {"values with form syntax",
         Replaced(Replaced(kPage, Field("LI4", 3, "50"), Field("LI4", 3, "1&x")), Field("LPT", 5, "4001"),
                  Field("LPT", 5, "=&a=b")),
         nullptr, "LI1=192&LI2=168&LI3=1&LI4=1%26x&LPT=%3D%26a%3Db&submit=Save"},
    };
    for (Case const &c : cases) {
        // Cleared for each case, so a body left by the one before cannot satisfy the comparison.
        std::array<char, 4096> form{};
        LanFormCheck const check = ReadLanForm(c.page.c_str(), form);
        if (c.missing == nullptr) {
            EXPECT_TRUE(check.ok) << c.what << ": " << (check.missing ? check.missing : "");
            EXPECT_STREQ(form.data(), c.body) << c.what;
        } else {
            EXPECT_FALSE(check.ok) << c.what;
            EXPECT_STREQ(check.missing ? check.missing : "", c.missing) << c.what;
        }
    }
}

TEST(LanForm, ABodyThatDoesNotFitIsRefusedAndNothingIsWrittenPastTheBuffer) {
    std::array<char, 48> area;
    area.fill('#');
    // The whole body is 49 characters and needs 50 bytes with its terminator, so 32 bytes run out
    // inside the LPT field.
    LanFormCheck const check = ReadLanForm(kPage.c_str(), std::span<char>(area.data(), 32));
    EXPECT_FALSE(check.ok);
    // Even after the refusal the text must end within the 32 bytes; the area was filled with '#',
    // so the terminator can only come from the call.
    EXPECT_LT(std::strlen(area.data()), 32u);
    for (std::size_t i = 32; i < area.size(); ++i) EXPECT_EQ(area[i], '#');
}

TEST(LanRequests, ThePageRequestByteForByte) {
    std::uint8_t const address[4] = {192, 168, 1, 7};
    std::uint32_t networkOrder;
    // Copying the bytes in written order gives network order on any host, whatever its own byte
    // order.
    std::memcpy(&networkOrder, address, 4);
    std::array<char, 256> out{};
    std::uint32_t const length = ComposePageRequest(networkOrder, out);
    std::string const expected =
        "GET /lan.htm HTTP/1.0\r\n"
        "Connection: Keep-Alive\r\n"
        "User-Agent: Mozilla/4.0 [en]\r\n"
        "Host: 192.168.001.007\r\n"
        "Accept: *.*\r\n"
        "Accept-Encoding: gzip\r\n"
        "Accept-Language: en-us\r\n"
        "\r\n";
    EXPECT_EQ(std::string(out.data(), length), expected);
    EXPECT_EQ(length, 162u);
    // A buffer too small for it gives nothing to send.
    std::array<char, 100> small{};
    EXPECT_EQ(ComposePageRequest(networkOrder, small), 0u);
}

TEST(LanRequests, TheSubmissionByteForByteWithTheBodyAloneCounted) {
    std::uint8_t const address[4] = {10, 0, 0, 1};
    std::uint32_t networkOrder;
    std::memcpy(&networkOrder, address, 4);
    char const body[] = "LI1=10&LI2=0&LI3=0&LI4=1&LPT=4001&submit=Save";
    // Ties the body to the 45 that the expected header states; the line end sent after the body is
    // not counted in it.
    ASSERT_EQ(std::strlen(body), 45u);
    std::array<char, 8192> out{};
    std::uint32_t const length = ComposeSubmission(networkOrder, body, out);
    std::string const expected =
        "POST /lan.htm HTTP/1.0\r\n"
        "Connection: Keep-Alive\r\n"
        "User-Agent: Mozilla/4.0 [en]\r\n"
        "Host: 010.000.000.001\r\n"
        "Accept: *.*\r\n"
        "Accept-Encoding: gzip\r\n"
        "Accept-Language: en-us\r\n"
        "Referer: http://010.000.000.001/lan.htm\r\n"
        "Content-type: application/x-www-form-urlencoded\r\n"
        "Content-length: 45\r\n"
        "\r\n"
        "LI1=10&LI2=0&LI3=0&LI4=1&LPT=4001&submit=Save\r\n";
    EXPECT_EQ(std::string(out.data(), length), expected);
    // The shortest and the longest body of digits: 311 and 328 bytes.
    EXPECT_EQ(ComposeSubmission(networkOrder, "LI1=&LI2=&LI3=&LI4=&LPT=&submit=Save", out), 311u);
    // The match takes in the blank line, so 36 must be the whole number and the last header.
    EXPECT_NE(std::string(out.data()).find("Content-length: 36\r\n\r\n"), std::string::npos);
    // All but the body takes 275 bytes: 275 + 36 = 311 and 275 + 53 = 328. Both counts have two
    // digits, so the Content-length line does not change its size.
    EXPECT_EQ(ComposeSubmission(networkOrder, "LI1=255&LI2=255&LI3=255&LI4=255&LPT=65535&submit=Save", out), 328u);
}

TEST(LanSubmission, TheReplyMustSaySavedAndThenRebooting) {
    struct Case {
        char const *reply;
        bool confirmed;
    };
    // The reboot notice is looked for behind the saved notice. The reversed pair therefore fails,
    // while the third reply passes, because a second reboot notice follows the saved one. That
    // reply also lacks the closing html tag, so the end of the page is not required. Letter case
    // and the blank before "!" must match exactly.
    Case const cases[] = {
        {"<h3>Settings saved !</h3>\r\n<p>Serial Server will reboot now !</p></html>", true},
        {"<p>Serial Server will reboot now !</p>\r\n<h3>Settings saved !</h3></html>", false},  // reversed
        {"<p>Serial Server will reboot now !</p><h3>Settings saved !</h3><p>Serial Server will reboot now !</p>", true},
        {"<h3>Settings saved !</h3></html>", false},
        {"<p>Serial Server will reboot now !</p></html>", false},
        {"<h3>Settings saved!</h3><p>Serial Server will reboot now!</p>", false},  // the blank before each "!"
        {"<h3>settings saved !</h3><p>serial server will reboot now !</p>", false},
        {"", false},
    };
    for (Case const &c : cases) EXPECT_EQ(ConfirmsRestart(c.reply), c.confirmed) << c.reply;
}

// The reset through the page on the scripted link in virtual time: the page
// asked for 250 ms after the connect, read to its end and a quiet read, then
// the form posted back the same way, the adapter's address in both.
TEST(LanReset, ThePageThenItsSubmissionOverTheLink) {
    using scripted::Bytes;
    auto bytes = [](std::string const &s) { return Bytes(s.begin(), s.end()); };
    std::string const confirmed =
        "HTTP/1.0 200 OK\r\n\r\n<html><h3>Settings saved !</h3>\r\n"
        "<p>Serial Server will reboot now !</p></html>";
    struct Case {
        char const *what;
        std::string page;
        std::string reply;  // to the submission
        int result;
        bool posted;
        std::uint32_t tookMs;
    };
    Case const cases[] = {
        {"confirmed", kPage, confirmed, QUELTO_RESET_CONFIRMED, true, 2000},
        {"not the settings page", Replaced(kPage, "LAN Settings</TITLE>", "Status</TITLE>"), confirmed,
         QUELTO_RESET_UNEXPECTED_PAGE, false, 1000},
        {"no confirmation", kPage, "HTTP/1.0 200 OK\r\n\r\n<html>Error</html>", QUELTO_RESET_UNEXPECTED_PAGE, true,
         2000},
        // The page never ends: its read and pause, quiet reads and pauses of
        // 500 ms until the window of 3000 has passed, a last quiet read and pause.
        {"a page without its end", Replaced(kPage, "</html>", ""), confirmed, QUELTO_RESET_EXCHANGE_FAILED, false,
         250 + 250 + 6 * 500 + 500},
    };
    std::uint8_t const address[4] = {192, 168, 1, 50};
    std::uint32_t networkOrder;
    std::memcpy(&networkOrder, address, 4);
    std::array<char, 512> get{};
    std::string const request(get.data(), ComposePageRequest(networkOrder, get));
    std::array<char, 4096> post{};
    std::string const submission(
        post.data(), ComposeSubmission(networkOrder, "LI1=192&LI2=168&LI3=1&LI4=50&LPT=4001&submit=Save", post));
    for (Case const &k : cases) {
        TestHandle const h;
        ASSERT_EQ(Quelto_TcpIpEx(h.h, "192.168.1.50", "80", "3000"), 1);
        scripted::VirtualClock const clock;
        scripted::ScriptedLink link(h.c(), scripted::ScriptedLink::Like::Tcp);
        std::uint32_t const start = os::TickCount();
        link.On(bytes(request), bytes(k.page));
        link.On(bytes(submission), bytes(k.reply));
        EXPECT_EQ(static_cast<int>(ResetOver(h.c())), k.result) << k.what;
        Bytes const written = link.Written();
        EXPECT_EQ(std::string(written.begin(), written.end()), k.posted ? request + submission : request) << k.what;
        EXPECT_EQ(os::TickCount() - start, k.tookMs) << k.what;
        EXPECT_EQ(h.c().connected, 0) << k.what;
    }
}
