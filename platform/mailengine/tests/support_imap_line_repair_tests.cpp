// The server's bytes on their way to libetpan: only an ALERT or PARSE
// status without text and the list codes libetpan cannot survive are
// mended; literals and everything else pass as they came, however the
// bytes are cut.
#include <gtest/gtest.h>

#include <string>

#include "platform/mailengine/mf_imap_line_repair.h"

namespace tessel::mail {
namespace {

// Runs server bytes through the line repairer and compares what comes out, byte for byte. This
// helper feeds a text in pieces of a given size and then finishes; the table tests call it with
// several sizes, since the result must not depend on where the bytes were cut. The later tests
// drive the repairer directly, because they look at what it releases before finish and at its
// refusals. A refusal ends the stream: lines before the offending one have gone out, and nothing
// of that line or after it follows.
std::string repaired(const std::string& in, size_t chunk) {
    MFIMAPLineRepair r;
    std::string out;
    // The last piece may be shorter than chunk, and std::min keeps it within the text. chunk must
    // not be zero, or the loop would never advance.
    for (size_t at = 0; at < in.size(); at += chunk) r.feed(in.data() + at, std::min(chunk, in.size() - at), out);
    // Hands over what is still held because its line never ended. "* OK [ALERT]" without a line
    // end comes out this way, and unmended.
    r.finish(out);
    return out;
}

// The texts are std::string so that a case can hold NUL bytes, and what names the case when it
// fails.
struct Case {
    const char* what;
    std::string in;
    std::string out;
};

TEST(MFIMAPLineRepair, MendsOnlyAlertAndParseCodesWithoutText) {
    // The filler goes right behind the closing bracket, ahead of any trailing blanks. Texts with
    // NUL bytes need their length spelled out, or they would end at the first NUL: the 20 bytes of
    // the first one grow by the ten of " (no text)" to 30. In the literal case {14} covers exactly
    // "* OK [ALERT]" with its CR LF, so that line is content and stays as it is.
    const Case cases[] = {
        {"untagged alert", "* OK [ALERT]\r\n", "* OK [ALERT] (no text)\r\n"},
        {"tagged, trailing spaces", "A2 NO [ALERT]  \r\n", "A2 NO [ALERT] (no text)  \r\n"},
        // The parser stops at a NUL, so the text is empty for it.
        {"text hidden by a NUL", std::string("L2 OK [ALERT]\0\0NOea\n", 20),
         std::string("L2 OK [ALERT] (no text)\0\0NOea\n", 30)},
        {"text cut by a lone CR", "2 NO [ALERT]\r\x0e2 OK done\r\n", "2 NO [ALERT] (no text)\r\x0e2 OK done\r\n"},
        {"spaces between the parts", "2C  OK   [ALERT]\r\n", "2C  OK   [ALERT] (no text)\r\n"},
        {"tabs between the parts", "* OK\t [PARSE]\r\n1\tNO\t[ALERT]\t\r\n", "* OK\t [PARSE] (no text)\r\n1\tNO\t[ALERT] (no text)\t\r\n"},
        {"parse, lower case, bare LF", "* bad [parse]\n", "* bad [parse] (no text)\n"},
        {"bye and preauth", "* BYE [ALERT]\r\n* PREAUTH [PARSE]\r\n",
         "* BYE [ALERT] (no text)\r\n* PREAUTH [PARSE] (no text)\r\n"},
        {"braces on a line that starts with a blank", "* OK \n +{2}\n* OK\t[PARSE]\n1 OK \n",
         "* OK \n +{2}\n* OK\t[PARSE] (no text)\n1 OK \n"},
        {"blanks inside the brackets", "* OK\t[ PARSE]\n1 OK [ALERT ]\r\n* NO [ \tALERT\t]\r\n",
         "* OK\t[ PARSE] (no text)\n1 OK [ALERT ] (no text)\r\n* NO [ \tALERT\t] (no text)\r\n"},
        {"alert with text", "* OK [ALERT] Mailbox almost full\r\n", "* OK [ALERT] Mailbox almost full\r\n"},
        {"other codes", "* OK [READ-WRITE]\r\n* OK [UIDNEXT 4]\r\n", "* OK [READ-WRITE]\r\n* OK [UIDNEXT 4]\r\n"},
        {"not a status", "* 3 FETCH (FLAGS ([ALERT]))\r\n", "* 3 FETCH (FLAGS ([ALERT]))\r\n"},
        {"no bracket close", "* OK [ALERT\r\n", "* OK [ALERT\r\n"},
        {"a line without end", "* OK [ALERT]", "* OK [ALERT]"},
        // A literal's bytes are message text, not lines of the protocol.
        {"inside a literal", "* 1 FETCH (BODY[] {14}\r\n* OK [ALERT]\r\n)\r\n",
         "* 1 FETCH (BODY[] {14}\r\n* OK [ALERT]\r\n)\r\n"},
        {"after a literal", "* 1 FETCH (BODY[] {2}\r\nhi)\r\n* OK [ALERT]\r\n",
         "* 1 FETCH (BODY[] {2}\r\nhi)\r\n* OK [ALERT] (no text)\r\n"},
        // A status line's text announces no literal, whatever it ends in.
        {"braces in a status text", "* OK [CAPABILITY IMAP4{20}\r\n* OK [PARSE]\r\n",
         "* OK [CAPABILITY IMAP4{20}\r\n* OK [PARSE] (no text)\r\n"},
        {"braces in a continuation request", "+O [ALERTBILITY IMAP4{20}\r\n* OK\t [PARSE]\r\n1 OK done\r\n",
         "+O [ALERTBILITY IMAP4{20}\r\n* OK\t [PARSE] (no text)\r\n1 OK done\r\n"},
        {"empty literal", "* 1 FETCH (BODY[] {0}\r\n)\r\n* NO [PARSE]\r\n",
         "* 1 FETCH (BODY[] {0}\r\n)\r\n* NO [PARSE] (no text)\r\n"},
        {"NUL bytes pass", std::string("* OK a\0b\r\n", 10), std::string("* OK a\0b\r\n", 10)},
    };
    // Pieces of one byte split line ends, codes and literal lengths across calls, while 4096 is
    // longer than any of these texts and delivers each in a single call.
    for (const Case& c : cases)
        for (size_t chunk : {size_t(1), size_t(3), size_t(4096)})
            EXPECT_EQ(repaired(c.in, chunk), c.out) << c.what << ", in pieces of " << chunk;
}

// libetpan walks a list it never made on a malformed PERMANENTFLAGS list,
// and on any PERMANENTFLAGS or BADCHARSET list in the greeting: such a code
// is left out, the line's text kept.
TEST(MFIMAPLineRepair, LeavesOutListCodesTheParserCannotSurvive) {
    using namespace std::string_literals;
    // The first status line counts as the greeting, where stricter rules hold, so most cases put
    // this one in front. A dropped code takes the blanks around it along and leaves one blank:
    // "+[PERMANENTFLAGS (%)]x" becomes "+ x". If no text remains, "(no text)" takes its place, so
    // the line does not end up empty behind its status word.
    const std::string hello = "* OK hello\r\n";
    const Case cases[] = {
        // After the greeting: well-formed lists pass as they came.
        {"flags", hello + "* OK [PERMANENTFLAGS (\\Seen \\Deleted $Junk \\*)] Limited\r\n",
         hello + "* OK [PERMANENTFLAGS (\\Seen \\Deleted $Junk \\*)] Limited\r\n"},
        {"no flags", hello + "* OK [PERMANENTFLAGS ()] None\r\n", hello + "* OK [PERMANENTFLAGS ()] None\r\n"},
        {"blanks around the list", hello + "* OK [ PERMANENTFLAGS  (a b)  ] x\r\n",
         hello + "* OK [ PERMANENTFLAGS  (a b)  ] x\r\n"},
        {"charsets", hello + "A3 NO [BADCHARSET (%)] x\r\n", hello + "A3 NO [BADCHARSET (%)] x\r\n"},
        // Malformed lists: the code goes, the text stays.
        {"control byte first", hello + "* OK [PERMANENTFLAGS (\x01)] Limited\r\n", hello + "* OK Limited\r\n"},
        {"control byte inside", hello + "* OK [PERMANENTFLAGS (\\Seen \x01)] Limited\r\n", hello + "* OK Limited\r\n"},
        {"delete byte inside", hello + "* OK [PERMANENTFLAGS (\\Seen \x7f)] Limited\r\n", hello + "* OK Limited\r\n"},
        {"special first, lower case, tagged", hello + "A1 OK [permanentflags (%)] done\r\n", hello + "A1 OK done\r\n"},
        {"a blank first", hello + "A1 NO [PERMANENTFLAGS ( \\Seen)] no\r\n", hello + "A1 NO no\r\n"},
        {"two backslashes", hello + "* BYE [PERMANENTFLAGS (\\\\Seen)] bye\r\n", hello + "* BYE bye\r\n"},
        {"continuation request", hello + "+ [PERMANENTFLAGS (%)] go on\r\n", hello + "+ go on\r\n"},
        {"continuation request after a blank, no list", hello + " + [PERMANENTFLAGS\r\n", hello + " + (no text)\r\n"},
        {"a second code in the text", hello + "+ [PERMANENTFLAGS (%)]  [PERMANENTFLAGS (%)] x\r\n", hello + "+ x\r\n"},
        {"no text left", hello + "* OK [PERMANENTFLAGS (%)]\r\n", hello + "* OK (no text)\r\n"},
        {"no bracket close", hello + "* OK [PERMANENTFLAGS (\\Seen\r\n", hello + "* OK (no text)\r\n"},
        {"no list close", hello + "* OK [PERMANENTFLAGS (a] x\r\n", hello + "* OK x\r\n"},
        {"no blank before the bracket", hello + "+[PERMANENTFLAGS (%)]x\r\n", hello + "+ x\r\n"},
        {"not a status word", hello + "* OK[PERMANENTFLAGS (%)]x\r\n", hello + "* OK[PERMANENTFLAGS (%)]x\r\n"},
        {"no status word at all", hello + "* [PERMANENTFLAGS (%)] x\r\n", hello + "* [PERMANENTFLAGS (%)] x\r\n"},
        {"a NUL ends what the parser reads", hello + "* OK [PERMANENTFLAGS (a\0)] x\r\n"s,
         hello + "* OK (no text)\0)] x\r\n"s},
        // In the greeting any list of the two goes; the codes without one stay.
        {"greeting with flags", "* OK [PERMANENTFLAGS (\\Seen)] ready\r\n", "* OK ready\r\n"},
        {"greeting with charsets", "* PREAUTH [BADCHARSET (UTF-8)] ready\r\n", "* PREAUTH ready\r\n"},
        {"greeting, codes without a list", "* OK [BADCHARSET] ready\r\n* OK [PERMANENTFLAGS (a)] x\r\n",
         "* OK [BADCHARSET] ready\r\n* OK [PERMANENTFLAGS (a)] x\r\n"},
        {"greeting with capabilities", "* OK [CAPABILITY IMAP4rev1 (x] ready\r\n",
         "* OK [CAPABILITY IMAP4rev1 (x] ready\r\n"},
        // Inside a literal nothing is a code.
        {"inside a literal", hello + "* 1 FETCH (BODY[] {29}\r\n* OK [PERMANENTFLAGS (%)] x\r\n)\r\n",
         hello + "* 1 FETCH (BODY[] {29}\r\n* OK [PERMANENTFLAGS (%)] x\r\n)\r\n"},
    };
    // Pieces of five bytes cut through the code names and lists, so a code has to be recognised
    // from the collected line and not from a single call.
    for (const Case& c : cases)
        for (size_t chunk : {size_t(1), size_t(5), size_t(4096)})
            EXPECT_EQ(repaired(c.in, chunk), c.out) << c.what << ", in pieces of " << chunk;
}

TEST(MFIMAPLineRepair, ALineWithNoEndIsPassedOnAtTheLimit) {
    MFIMAPLineRepair r;
    std::string out;
    // Exactly as many bytes as may be held, with no line end among them. Reaching the limit is
    // enough to let them go.
    const std::string endless(MFIMAPLineRepair::kMaxHeldLine, 'x');
    r.feed(endless.data(), endless.size(), out);
    EXPECT_EQ(out.size(), endless.size()) << "nothing is held past the limit";
    // The rest of the same line arrives after its start has gone out. It must be appended once,
    // with nothing lost or repeated.
    r.feed("y\r\n", 3, out);
    EXPECT_EQ(out, endless + "y\r\n");
}

// libetpan sets aside a literal's announced length before it reads a byte.
TEST(MFIMAPLineRepair, NestingPastTheBoundEndsTheStreamBeforeItsLine) {
    const size_t bound = MFIMAPLineRepair::kMaxNesting;
    // Both are as long as the bound, so one more "(" around or behind them makes the smallest
    // nesting that is refused.
    const std::string open(bound, '('), close(bound, ')');
    // The cases fix what counts as depth. Brackets in quoted strings, literals and status texts do
    // not; an escaped quote leaves its string open, so the "(" behind it is still quoted. Depth
    // carries on across a literal and across the parts of a long line, but starts afresh with the
    // next response even if the last one left brackets open.
    struct Nesting {
        const char* what;
        std::string in;
        bool refused;
    } cases[] = {
        {"at the bound", "* 1 FETCH " + open + close + "\r\n", false},
        {"past it", "* 1 FETCH (" + open + close + ")\r\n", true},
        {"closed ones do not add up", "* 1 FETCH " + open + close + open + close + "\r\n", false},
        {"in a quoted string", "* 1 FETCH (X \"" + open + "(\\\"(\")\r\n", false},
        {"in a literal", "* 1 FETCH (BODY[] {" + std::to_string(bound + 1) + "}\r\n" + open + "()\r\n", false},
        {"across a literal", "* 1 FETCH " + open + " {1}\r\nx(\r\n", true},
        {"in a status line's text", "* OK " + open + "(\r\n", false},
        {"each response on its own", "* 1 FETCH " + open + "\r\n* 2 FETCH " + open + "\r\n", false},
        {"in a line passed on in parts",
         "* 1 FETCH " + std::string(MFIMAPLineRepair::kMaxHeldLine, 'x') + open + "(\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last size is the whole text, so the refusal is also tried when everything arrives in
        // one call.
        for (size_t chunk : {size_t(1), size_t(7), c.in.size()}) {
            MFIMAPLineRepair r;
            std::string out;
            // Feeding stops at a refusal. finish is not called: the accepted texts end with a line
            // end, so they must have come out completely without it.
            for (size_t at = 0; at < c.in.size() && !r.refused(); at += chunk)
                r.feed(c.in.data() + at, std::min(chunk, c.in.size() - at), out);
            // Asks for the reason, not just for refused(), so a stream ended on other grounds
            // would not pass for a nesting refusal.
            EXPECT_EQ(r.refusal() == MFIMAPLineRepair::Refusal::Nesting, c.refused) << chunk;
            if (!c.refused) EXPECT_EQ(out, c.in) << chunk;
        }
    }
}

TEST(MFIMAPLineRepair, ALiteralOverTheLimitEndsTheStreamBeforeItsLine) {
    const std::string head = "* OK hello\r\n* 1 FETCH (BODY[] ";
    // The limit itself is still allowed: a literal of kMaxLiteral bytes passes, and one byte more
    // is refused.
    const std::string limit = std::to_string(MFIMAPLineRepair::kMaxLiteral);
    const std::string over = std::to_string(MFIMAPLineRepair::kMaxLiteral + 1);
    struct Sized {
        std::string length;
        bool refused;
    };
    // The last two lengths do not fit in 64 bits. A reader that let the number wrap could end up
    // with a small value and let the line through.
    for (const Sized& c : {Sized{limit, false}, Sized{over, true}, Sized{"99999999999999999999999", true},
                           Sized{"333333333333333333333333333333251", true}}) {
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
            SCOPED_TRACE(c.length + ", in pieces of " + std::to_string(chunk));
            MFIMAPLineRepair r;
            std::string out;
            const std::string in = head + "{" + c.length + "}\r\nabc";
            // This loop goes on feeding after a refusal, and finish follows. The output must still
            // be the greeting alone, so neither call may release anything once the stream is
            // refused.
            for (size_t at = 0; at < in.size(); at += chunk) r.feed(in.data() + at, std::min(chunk, in.size() - at), out);
            r.finish(out);
            EXPECT_EQ(r.refused(), c.refused);
            // In the accepted case only three bytes of the announced literal have arrived. They
            // are passed on all the same, without waiting for the rest.
            EXPECT_EQ(out, c.refused ? "* OK hello\r\n" : in);
        }
    }
    // libetpan takes a length wherever a string may stand, not only at the
    // end of a line; quoted strings, status texts and continuation
    // requests hold none.
    const std::string hello = "* OK hello\r\n";
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold.
    const std::string huge = "{2147483648}";
    struct Line {
        const char* what;
        std::string line;
        bool refused;
    };
    // huge.substr(1) drops the opening brace, so a case can write its own "{" with blanks behind
    // it. The quoted case has an escaped quote between two lengths; taking that quote for the end
    // of the string would expose the second length and refuse the line wrongly.
    const Line lines[] = {
        {"cut by a lone CR", "* 1 FETCH (UID 1 BODY[] " + huge + "\rFrom: a\r\n", true},
        {"in the middle", "* LIST () \"/\" " + huge + "x\r\n", true},
        {"in a status code", "A1 NO [BADCHARSET (" + huge + "\r\n", true},
        {"in a status code after brackets", "A1 NO [BADCHARSET (]]]" + huge + "\r\nabc)] x\r\n", true},
        {"after blanks in its braces", "* 1 FETCH (UID 1 BODY[] { \t" + huge.substr(1) + "\r\nFrom: a\r\n", true},
        {"in the middle after a blank", "* LIST () \"/\" { " + huge.substr(1) + "x\r\n", true},
        {"in a quoted string", "* 1 FETCH (ENVELOPE (NIL \"a " + huge + " \\\" " + huge + "\" NIL))\r\n", false},
        {"in a status text", "* OK nothing to see " + huge + "\r\n", false},
        {"in a continuation request", "+ " + huge + "\r\n", false},
        {"small, in the middle", "* LIST () \"/\" {5}x\r\n", false},
    };
    for (const Line& l : lines) {
        MFIMAPLineRepair r;
        std::string out;
        const std::string in = hello + l.line;
        // The line goes in whole and finish is not called, so an accepted line must come out as
        // soon as its end is seen.
        r.feed(in.data(), in.size(), out);
        EXPECT_EQ(r.refused(), l.refused) << l.what;
        EXPECT_EQ(out, l.refused ? hello : in) << l.what;
    }
    // A line passed on at the length limit is looked at before it goes.
    MFIMAPLineRepair r;
    std::string out;
    // Longer than what may be held and without a line end. The announced length therefore has to
    // be found when the limit forces the bytes out, as no line end will trigger the check.
    const std::string endless = "* 1 FETCH (BODY[] " + huge + std::string(MFIMAPLineRepair::kMaxHeldLine, 'x');
    r.feed(endless.data(), endless.size(), out);
    EXPECT_TRUE(r.refused());
    // There is no greeting in front here, so a refusal leaves the output empty.
    EXPECT_EQ(out, "");
}

} // namespace
} // namespace tessel::mail
