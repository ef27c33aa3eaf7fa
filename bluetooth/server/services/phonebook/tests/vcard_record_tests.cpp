// The vCard text of records: exact lines of small records in both
// versions, which properties each mask brings, escapes, folding and
// quoted-printable, and a full record read back by Debian's vobject.
#include "bluetooth/server/services/phonebook/vcard_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/base/paths.h"

namespace kelp {
namespace {

// Splits at CRLF alone, so a lone CR or LF stays inside its line, where a comparison will show it.
// Text after the last CRLF is not returned; the check after the loop fails instead. Empty text
// gives no lines and passes.
std::vector<std::string> physicalLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "every line ends with CRLF";
    return out;
}

// The property names of the text's logical lines, in order: a line that
// begins with a space, or follows a quoted-printable soft break, goes on
// the one before.
std::vector<std::string> propertyNames(const std::string& text) {
    std::vector<std::string> names;
    bool softBreak = false;
    for (const std::string& line : physicalLines(text)) {
        // An empty line counts as continued too: 2.1 photo data ends with one, and it would
        // otherwise add an empty name to the list.
        const bool continued = softBreak || line.empty() || line[0] == ' ';
        // A trailing '=' is a soft break only on a line that names QUOTED-PRINTABLE or on one that
        // itself follows a soft break. Base64 can end in '=' as padding, and taking that for a
        // soft break would swallow the next property.
        softBreak = !line.empty() && line.back() == '=' && (continued ? softBreak : line.find("QUOTED-PRINTABLE") != std::string::npos);
        if (!continued) names.push_back(line.substr(0, line.find_first_of(";:")));
    }
    return names;
}

std::string withoutSoftBreaks(std::string text) {
    // Removes the '=' with its CRLF, three octets, and searches again from the start; the loop
    // ends because the text shrinks each time. Base64 padding at a line's end would match as well,
    // so this is for text without a photo.
    for (size_t at; (at = text.find("=\r\n")) != std::string::npos;) text.erase(at, 3);
    return text;
}

// The display name is also the given name, so N comes out as ;My Number;;; with an empty family
// name. The Kestrel label has no word of its own in the text and is written as CELL.
VCardRecord ownCard() {
    VCardRecord r;
    r.displayName = "My Number";
    r.givenName = "My Number";
    r.phones = {{"**CORVEX**", kVCardLabelKestrel, ""}};
    return r;
}

TEST(VCardRecordText, SmallRecordsLineByLine) {
    CallHistoryVCardRecord missed;
    missed.phones = {{"+14085550100", kVCardLabelMobile, "mobile"}};
    missed.callType = kCallTypeMissed;
    missed.callDate = "20070109T094100";
    VCardRecord named;
    named.displayName = "Ann O;Brien";
    named.familyName = "O;Brien";
    named.givenName = "Ann";
    named.phones = {{"555", kVCardLabelOther, ""}, {"556", kVCardLabelFax, ""}, {"557", kVCardLabelMain, ""}};
    named.organisation = "A, B";
    const struct {
        const char* name;
        // Held by reference so that `missed` keeps its own kind and writes its call line; a
        // VCardRecord by value would slice it. The temporaries from ownCard() live as long as the
        // array, because the braces bind them directly to this member.
        const VCardRecord& record;
        int32_t version;
        uint32_t mask;
        std::string text;
    } cases[] = {
        {"own card 2.1", ownCard(), kVCardVersion21, kVCardPropertyN | kVCardPropertyTel,
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:;My Number;;;\r\nTEL;CELL:**CORVEX**\r\nEND:VCARD\r\n"},
        {"own card 3.0", ownCard(), kVCardVersion30, kVCardPropertyN | kVCardPropertyTel,
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:My Number\r\nN:;My Number;;;\r\nTEL;TYPE=CELL:**CORVEX**\r\nEND:VCARD\r\n"},
        {"missed call 2.1", missed, kVCardVersion21, kVCardPropertyFN,
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:\r\nN:;;;;\r\nTEL;CELL:+14085550100\r\n"
         "X-IRMC-CALL-DATETIME;MISSED:20070109T094100\r\nEND:VCARD\r\n"},
        {"escapes 3.0", named, kVCardVersion30, kVCardPropertyOrg,
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann O\\;Brien\r\nN:O\\;Brien;Ann;;;\r\nTEL;TYPE=VOICE:555\r\n"
         "TEL;TYPE=FAX:556\r\nTEL;TYPE=PREF:557\r\nORG:A\\, B\r\nEND:VCARD\r\n"},
        {"escapes 2.1", named, kVCardVersion21, kVCardPropertyOrg,
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:O\\;Brien;Ann;;;\r\nTEL;VOICE:555\r\nTEL;FAX:556\r\nTEL;PREF:557\r\n"
         "ORG:A, B\r\nEND:VCARD\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.record.toText(c.version, c.mask, 0), c.text) << c.name;

    // With no phones, TEL: is still written, and N keeps its four semicolons, so a reader finds
    // five components, each empty.
    VCardRecord none;
    EXPECT_EQ(none.toText(kVCardVersion30, kVCardPropertyN, 0),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nN:;;;;\r\nTEL:\r\nEND:VCARD\r\n")
        << "the mandatory properties stand even when empty";
}

// Shared by several tests below, whose expected lists, lines and octet counts depend on these
// values; a change here has to be followed there.
VCardRecord fullRecord() {
    VCardRecord r;
    r.handle = 7;
    r.displayName = "Dr. Zoë Ann Smith Jr.";
    r.familyName = "Smith";
    r.givenName = "Zoë";
    r.middleName = "Ann";
    r.namePrefix = "Dr.";
    r.nameSuffix = "Jr.";
    r.phoneticGivenName = "Zo-ee";
    r.phoneticFamilyName = "Smith";
    // The first three octets, FF D8 FF, become /9j/ in base64, the start by which the writer marks
    // a photo as JPEG. With the 200 octets added below, the photo has 204 octets, hence 272 base64
    // characters without padding.
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    for (int i = 0; i < 200; ++i) jpeg += char(i);
    r.photo = VCardBase64(jpeg);
    r.phones = {{"+1 408 555 0101", kVCardLabelMobile, "mobile"},
                {"+1 408 555 0102", kVCardLabelHome, "home"},
                {"+1 408 555 0103", kVCardLabelWork, ""}};
    r.addresses = {{"1 Main St, Apt 2", "Springfield", "CA", "95000", "USA", kVCardLabelHome},
                   {"Line one\nLine two", "Zürich", "", "8000", "Switzerland", kVCardLabelWork}};
    r.emails = {"zoe@example.org", "z.smith@example.com"};
    r.jobTitle = "Chief; Engineer";
    r.organisation = "Corvex";
    r.department = "Phones";
    r.urls = {"https://example.org/a/very/long/path/that/goes/on/and/on/beyond/the/seventy/five/octets/of/a/line"};
    r.nickname = "Zo";
    return r;
}

// A mask of 0 stands for the full set. Other masks add to the mandatory lines: N and TEL in both
// versions, FN in 3.0. NICKNAME is written in 3.0 alone, so asking 2.1 for it brings the bare
// minimum. The phonetic names go with the N bit, which is why only the rows with mask 0 list them.
TEST(VCardRecordText, WhatEachMaskBringsInEachVersion) {
    const VCardRecord r = fullRecord();
    const uint32_t emailOrg = kVCardPropertyEmail | kVCardPropertyOrg;
    const struct {
        int32_t version;
        uint32_t mask;
        std::vector<std::string> names;
    } cases[] = {
        {kVCardVersion21, 0,
         {"BEGIN", "VERSION", "FN", "N", "X-PHONETIC-FIRST-NAME", "X-PHONETIC-LAST-NAME", "PHOTO", "ADR", "ADR", "TEL",
          "TEL", "TEL", "EMAIL", "EMAIL", "TITLE", "ORG", "URL", "END"}},
        {kVCardVersion30, 0,
         {"BEGIN", "VERSION", "FN", "N", "X-PHONETIC-FIRST-NAME", "X-PHONETIC-LAST-NAME", "NICKNAME", "PHOTO", "ADR",
          "ADR", "TEL", "TEL", "TEL", "EMAIL", "EMAIL", "TITLE", "ORG", "URL", "END"}},
        {kVCardVersion21, kVCardPropertyTel, {"BEGIN", "VERSION", "N", "TEL", "TEL", "TEL", "END"}},
        {kVCardVersion30, kVCardPropertyTel, {"BEGIN", "VERSION", "FN", "N", "TEL", "TEL", "TEL", "END"}},
        {kVCardVersion21, kVCardPropertyFN, {"BEGIN", "VERSION", "FN", "N", "TEL", "TEL", "TEL", "END"}},
        {kVCardVersion21, emailOrg, {"BEGIN", "VERSION", "N", "TEL", "TEL", "TEL", "EMAIL", "EMAIL", "ORG", "END"}},
        {kVCardVersion30, kVCardPropertyNickname | kVCardPropertyPhoto,
         {"BEGIN", "VERSION", "FN", "N", "NICKNAME", "PHOTO", "TEL", "TEL", "TEL", "END"}},
        {kVCardVersion21, kVCardPropertyNickname, {"BEGIN", "VERSION", "N", "TEL", "TEL", "TEL", "END"}},
        {kVCardVersion30, kVCardPropertyAdr | kVCardPropertyTitle | kVCardPropertyUrl,
         {"BEGIN", "VERSION", "FN", "N", "ADR", "ADR", "TEL", "TEL", "TEL", "TITLE", "URL", "END"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(propertyNames(r.toText(c.version, c.mask, 0)), c.names) << c.version << " mask 0x" << std::hex << c.mask;
}

TEST(VCardRecordText, LongLinesFoldAndTextOutsideAsciiIsQuotedPrintableIn21) {
    const VCardRecord r = fullRecord();
    const std::string v30 = r.toText(kVCardVersion30, 0, 0);
    std::string unfolded;
    for (const std::string& line : physicalLines(v30)) {
        EXPECT_LE(line.size(), 75u) << line;
        if (!line.empty() && line[0] == ' ') {
            ASSERT_GT(line.size(), 1u);
            // The octet after the space begins the piece; the bit pattern 10xxxxxx there would
            // mean that the fold cut a UTF-8 sequence.
            EXPECT_NE(static_cast<unsigned char>(line[1]) & 0xC0, 0x80) << "a fold never splits a character";
            unfolded += line.substr(1);
        } else {
            // A logical line gets a line break before it, so a search for a property between two
            // breaks matches the whole line and not a part of a longer one.
            unfolded += "\n" + line;
        }
    }
    EXPECT_NE(unfolded.find("\nURL:" + r.urls[0] + "\n"), std::string::npos);
    EXPECT_NE(unfolded.find("\nADR;TYPE=WORK:;;Line one\\nLine two;Zürich;;8000;Switzerland\n"), std::string::npos);
    EXPECT_NE(unfolded.find("\nTITLE:Chief\\; Engineer\n"), std::string::npos);

    const std::string v21 = r.toText(kVCardVersion21, kVCardPropertyFN | kVCardPropertyAdr, 0);
    // One more than in 3.0: 75 octets of text and the '=' of the soft break.
    for (const std::string& line : physicalLines(v21)) EXPECT_LE(line.size(), 76u) << line;
    const std::string joined = withoutSoftBreaks(v21);
    EXPECT_NE(joined.find("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Dr. Zo=C3=AB Ann Smith Jr.\r\n"), std::string::npos);
    EXPECT_NE(joined.find("ADR;WORK;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Line one=0ALine two;Z=C3=BCrich;;8000;"),
              std::string::npos);
}

// The card of a record with only its display name, line by line.
std::vector<std::string> nameCard(const std::string& name, int32_t version) {
    // The mask is FN alone, so the card is BEGIN, VERSION, the lines of FN, an empty N, an empty
    // TEL and END; a case needs to give just the FN lines.
    VCardRecord r;
    r.displayName = name;
    return physicalLines(r.toText(version, kVCardPropertyFN, 0));
}

TEST(VCardRecordText, ThreeZeroFoldsAtSeventyFiveOctetsAndNeverInsideACharacter) {
    std::string euros;
    // A euro sign is three octets in UTF-8. After FN:a, 23 of them reach octet 73 and the 24th
    // would straddle the limit at 75, so the fold falls before it and seven go to the next line.
    for (int i = 0; i < 30; ++i) euros += "€";
    // With FN: in front, 72 letters make exactly 75 octets, which still fit; one more octet goes
    // to a line of its own.
    const std::string a72(72, 'a');
    const struct {
        const char* name;
        std::string value;
        std::vector<std::string> lines; // of FN
    } cases[] = {
        {"exactly 75 octets", a72, {"FN:" + a72}},
        {"76 octets", a72 + "b", {"FN:" + a72, " b"}},
        {"a fold that would cut a character", "a" + euros,
         {"FN:a" + euros.substr(0, 23 * 3), " " + euros.substr(23 * 3)}},
        {"line ends of each kind", "a\r\nb\rc\nd", {"FN:a\\nb\\nc\\nd"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected = {"BEGIN:VCARD", "VERSION:3.0"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.insert(expected.end(), {"N:;;;;", "TEL:", "END:VCARD"});
        EXPECT_EQ(nameCard(c.value, kVCardVersion30), expected) << c.name;
    }
}

TEST(VCardRecordText, TwoOneQuotedPrintableFillsItsLinesAndKeepsATrailingSpace) {
    // This head is 43 octets long. The é takes six as =C3=A9, and 26 letters bring the line to 75;
    // the 27th needs a soft break. The é also forces the quoted-printable form, since printable
    // ASCII alone would go out as it is.
    const std::string head = "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:";
    const struct {
        const char* name;
        std::string value;
        std::vector<std::string> lines; // of FN
    } cases[] = {
        // The head and the value fill the 75 octets before the soft break.
        {"a full line", "é" + std::string(26, 'a'), {head + "=C3=A9" + std::string(26, 'a')}},
        {"one more octet", "é" + std::string(27, 'a'), {head + "=C3=A9" + std::string(26, 'a') + "=", "a"}},
        // A reader drops white space at a line's end, so the last one is encoded.
        {"a trailing space", "Zoë ", {head + "Zo=C3=AB=20"}},
        {"an inner space", "Zo ë", {head + "Zo =C3=AB"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected = {"BEGIN:VCARD", "VERSION:2.1"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.insert(expected.end(), {"N:;;;;", "TEL:", "END:VCARD"});
        EXPECT_EQ(nameCard(c.value, kVCardVersion21), expected) << c.name;
    }
}

TEST(VCardRecordText, TwoOnePhotoDataStaysWithinTheLineLengthAndEndsWithAnEmptyLine) {
    const VCardRecord r = fullRecord();
    const std::vector<std::string> lines = physicalLines(r.toText(kVCardVersion21, kVCardPropertyPhoto, 0));
    const auto at = std::find(lines.begin(), lines.end(), "PHOTO;ENCODING=BASE64;JPEG:");
    ASSERT_NE(at, lines.end());
    std::string data;
    auto line = at + 1;
    // The 272 characters in pieces of 72 give three full lines and one of 56. Without the empty
    // line the loop would run on into TEL, where the indent check stops the test.
    for (; line != lines.end() && !line->empty(); ++line) {
        EXPECT_LE(line->size(), 76u);
        ASSERT_EQ((*line)[0], ' ') << "data lines are indented";
        data += line->substr(1);
    }
    ASSERT_NE(line, lines.end()) << "an empty line ends the data";
    EXPECT_EQ(data, r.photo);
}

// One octet left over gives two padding signs, two give one, and none gives none. The last case
// has octets above 7F, which must be taken as unsigned.
TEST(VCardRecordText, Base64OfEachRemainder) {
    EXPECT_EQ(VCardBase64(""), "");
    EXPECT_EQ(VCardBase64("f"), "Zg==");
    EXPECT_EQ(VCardBase64("fo"), "Zm8=");
    EXPECT_EQ(VCardBase64("foo"), "Zm9v");
    EXPECT_EQ(VCardBase64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(VCardBase64(std::string("\xFF\xD8\xFF", 3)), "/9j/");
}

// The copy is made through a base reference. If copy() gave back a plain VCardRecord, its
// appendProperties would write nothing and the call line would be missing.
TEST(VCardRecordText, CopiesKeepTheirKind) {
    CallHistoryVCardRecord call;
    call.callType = kCallTypeReceived;
    call.callDate = "20240101T000000";
    const std::unique_ptr<VCardRecord> copy = static_cast<const VCardRecord&>(call).copy();
    EXPECT_NE(copy->toText(kVCardVersion30, 0, 0).find("X-IRMC-CALL-DATETIME;RECEIVED:20240101T000000\r\n"),
              std::string::npos);
}

// Debian's vobject reads the cards back: the values it finds, as one line
// per property "NAME|value|types".
constexpr const char* kReader = R"PY(
import sys, vobject
def s(x):
    # 2.1 has no escaped commas: a reader may split a component at one.
    return ','.join(x) if isinstance(x, list) else x
text = open(sys.argv[1], encoding='utf-8', newline='').read()
for card in vobject.readComponents(text, allowQP=True):
    for line in card.lines():
        name = line.name
        if name == 'N':
            v = line.value
            value = ';'.join(s(x) for x in [v.family, v.given, v.additional, v.prefix, v.suffix])
        elif name == 'ADR':
            v = line.value
            value = ';'.join(s(x) for x in [v.street, v.city, v.region, v.code, v.country])
        elif name == 'ORG':
            value = ';'.join(line.value)
        elif name == 'PHOTO':
            value = str(len(line.value))
        else:
            value = line.value if isinstance(line.value, str) else repr(line.value)
        types = ','.join(sorted(p.upper() for p in line.params.get('TYPE', []) + line.singletonparams))
        print('%s|%s|%s' % (name, value.replace('\n', '\\n'), types))
    print('--')
)PY";

std::vector<std::string> readWithVobject(const std::string& cards) {
    const auto dir = tessel::paths::runDir();
    std::filesystem::create_directories(dir);
    const auto cardsPath = dir / "vobject-cards.vcf", scriptPath = dir / "vobject-read.py";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Python opens it. Binary mode keeps the CRLFs as they are.
    std::ofstream(cardsPath, std::fstream::binary) << cards;
    std::ofstream(scriptPath) << kReader;
    const std::string command = "/usr/bin/python3 " + scriptPath.string() + " " + cardsPath.string() + " 2>&1";
    std::vector<std::string> lines;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return lines;
    std::string all;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) all.append(buffer, n);
    // pclose waits for the script to end and gives its exit status, so it comes after the output
    // has been read to its end. A failing script shows its error text here, as the command joins
    // both outputs.
    EXPECT_EQ(::pclose(p), 0) << all;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool haveVobject() { return std::system("/usr/bin/python3 -c 'import vobject' >/dev/null 2>&1") == 0; }

TEST(VCardRecordText, DebiansVobjectReadsBothVersionsBack) {
    if (!haveVobject()) GTEST_SKIP() << "python3-vobject is not installed";
    const VCardRecord r = fullRecord();
    CallHistoryVCardRecord call;
    call.phones = {{"+14085550100", kVCardLabelMobile, "mobile"}};
    call.callType = kCallTypeMissed;
    call.callDate = "20070109T094100";
    for (int32_t version : {kVCardVersion21, kVCardVersion30}) {
        const auto lines = readWithVobject(r.toText(version, 0, 0) + call.toText(version, 0, 0));
        const std::set<std::string> got(lines.begin(), lines.end());
        // One list serves both versions: the reader joins bare parameters (TEL;CELL) with TYPE
        // ones (TEL;TYPE=CELL) and has undone the escapes and encodings. PHOTO shows the decoded
        // length, 4 + 200 octets.
        std::vector<std::string> expected = {
            std::string("FN|Dr. Zoë Ann Smith Jr.|"),
            "N|Smith;Zoë;Ann;Dr.;Jr.|",
            "TEL|+1 408 555 0101|CELL",
            "TEL|+1 408 555 0102|HOME",
            "TEL|+1 408 555 0103|WORK",
            "EMAIL|zoe@example.org|INTERNET",
            "ADR|1 Main St, Apt 2;Springfield;CA;95000;USA|HOME",
            "ADR|Line one\\nLine two;Zürich;;8000;Switzerland|WORK",
            "ORG|Corvex;Phones|",
            "TITLE|Chief; Engineer|",
            "URL|" + r.urls[0] + "|",
            "PHOTO|204|JPEG",
            "X-IRMC-CALL-DATETIME|20070109T094100|MISSED",
            "TEL|+14085550100|CELL",
        };
        if (version == kVCardVersion30) expected.push_back("NICKNAME|Zo|");
        for (const std::string& e : expected) EXPECT_TRUE(got.count(e)) << "version " << version << ": " << e << "\n"
                                                                        << ::testing::PrintToString(lines);
        // Counted in the lines and not in the set, where the two separators would be one entry.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "--"), 2) << "two cards";
    }
}

} // namespace
} // namespace kelp
