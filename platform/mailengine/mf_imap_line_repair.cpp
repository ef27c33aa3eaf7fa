#include "platform/mailengine/mf_imap_line_repair.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace tessel::mail {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The parser takes blanks after a literal's "{" before its length.
size_t literalDigitsAt(std::string_view text, size_t open) {
    size_t at = open + 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// A literal announced at the end of a line ("{123}" before the line end):
// its length, else 0.
uint64_t announcedLiteral(std::string_view body) {
    if (body.empty() || body.back() != '}') return 0;
    const size_t open = body.rfind('{');
    if (open == std::string_view::npos) return 0;
    const size_t digits = literalDigitsAt(body, open);
    if (digits + 2 > body.size()) return 0;
    uint64_t n = 0;
    for (size_t i = digits; i + 1 < body.size(); ++i) {
        const char c = body[i];
        if (c < '0' || c > '9') return 0;
        // A length past any real message still only means "pass bytes through".
        n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + uint64_t(c - '0');
    }
    return n;
}

// The parser takes runs of spaces and tabs between the parts of a line as
// one separator.
constexpr std::string_view kBlank = " \t";

struct Words {
    std::string_view line;
    size_t at = 0;
    std::string_view next() {
        at = std::min(line.find_first_not_of(kBlank, at), line.size());
        const size_t end = std::min(line.find_first_of(kBlank, at), line.size());
        const std::string_view w = line.substr(at, end - at);
        at = end;
        return w;
    }
};

// "<tag> <OK|NO|BAD|BYE|PREAUTH> ...": where the status word ends, else
// npos. The rest of such a line is text, where "{n}" announces nothing.
size_t statusEnd(std::string_view body) {
    Words w{body};
    if (w.next().empty()) return std::string_view::npos;  // the tag
    const std::string_view status = w.next();
    if (!equalsNoCase(status, "OK") && !equalsNoCase(status, "NO") && !equalsNoCase(status, "BAD") &&
        !equalsNoCase(status, "BYE") && !equalsNoCase(status, "PREAUTH"))
        return std::string_view::npos;
    return w.at;
}

// A status line whose code is ALERT or PARSE with nothing but blanks after
// the bracket: the position to put a text at, else npos. The parser's text
// ends at a CR or LF, and at a NUL (never valid in IMAP), since it reads
// the line as a C string.
size_t emptyCodeTextAt(std::string_view body) {
    body = body.substr(0, body.find_first_of(std::string_view("\0\r\n", 3)));
    const size_t at = statusEnd(body);
    if (at == std::string_view::npos) return std::string_view::npos;
    const size_t open = body.find_first_not_of(kBlank, at);
    if (open == std::string_view::npos || body[open] != '[') return std::string_view::npos;
    const size_t close = body.find(']', open);
    if (close == std::string_view::npos) return std::string_view::npos;
    // The parser skips blanks inside the brackets too ("[ ALERT ]").
    std::string_view code = body.substr(open + 1, close - open - 1);
    code.remove_prefix(std::min(code.find_first_not_of(kBlank), code.size()));
    code.remove_suffix(code.size() - std::min(code.find_last_not_of(kBlank) + 1, code.size()));
    if (!equalsNoCase(code, "ALERT") && !equalsNoCase(code, "PARSE")) return std::string_view::npos;
    if (body.find_first_not_of(kBlank, close + 1) != std::string_view::npos) return std::string_view::npos;
    return close + 1;
}

// The part of a line the parser reads: up to a NUL, CR or LF.
std::string_view visiblePart(std::string_view body) {
    return body.substr(0, std::min(body.find_first_of(std::string_view("\0\r\n", 3)), body.size()));
}

// Where a response code may open: after the status word of a status line,
// or after the "+" of a continuation request; npos on other lines.
size_t codeCanOpenAt(std::string_view body) {
    size_t at = statusEnd(body);
    if (at == std::string_view::npos) {
        // A continuation request, taken with blanks before it too.
        at = std::min(body.find_first_not_of(kBlank), body.size());
        if (at == body.size() || body[at] != '+') return std::string_view::npos;
        ++at;
    }
    return std::min(body.find_first_not_of(kBlank, at), body.size());
}

// An atom's byte: any but the controls and the specials of the grammar.
bool isAtomChar(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return false;
    return std::string_view("(){%*\"\\]").find(char(c)) == std::string_view::npos;
}

bool isAtom(std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return isAtomChar(static_cast<unsigned char>(c)); });
}

// "(" [flag-perm *(SP flag-perm)] ")" with flag-perm "\*", "\" atom or atom,
// and nothing after it but blanks.
bool isPermanentFlagList(std::string_view args) {
    if (args.size() < 2 || args.front() != '(') return false;
    const size_t close = args.find(')');
    if (close == std::string_view::npos) return false;
    if (args.find_first_not_of(kBlank, close + 1) != std::string_view::npos) return false;
    std::string_view list = args.substr(1, close - 1);
    if (list.empty()) return true;
    size_t at = 0;
    while (true) {
        const size_t end = std::min(list.find(' ', at), list.size());
        std::string_view flag = list.substr(at, end - at);
        if (flag != "\\*") {
            if (!flag.empty() && flag[0] == '\\') flag.remove_prefix(1);
            if (!isAtom(flag)) return false;
        }
        if (end == list.size()) return true;
        at = end + 1;
    }
}

// libetpan's parser cannot survive some response codes that carry a list:
// a PERMANENTFLAGS list that does not follow the grammar, anywhere; and in
// the greeting any PERMANENTFLAGS or BADCHARSET list, which it frees as
// the wrong kind of code. Neither code means anything in a greeting, and a
// malformed one tells nothing: such a code is left out, its line's text
// kept. Answers the line to pass on, or nothing when it passes as it came.
std::optional<std::string> withoutUnsafeCode(std::string_view line, std::string_view body, bool greeting) {
    const std::string_view visible = visiblePart(body);
    const size_t open = codeCanOpenAt(visible);
    if (open == std::string_view::npos || open >= visible.size() || visible[open] != '[') return std::nullopt;
    // The parser skips blanks after the bracket, and takes a code word in
    // any case.
    const size_t wordAt = std::min(visible.find_first_not_of(kBlank, open + 1), visible.size());
    const size_t wordEnd = std::min(visible.find_first_of(" \t]([", wordAt), visible.size());
    const std::string_view word = visible.substr(wordAt, wordEnd - wordAt);
    const bool permanent = equalsNoCase(word, "PERMANENTFLAGS");
    if (!permanent && !equalsNoCase(word, "BADCHARSET")) return std::nullopt;
    const size_t close = visible.find(']', wordEnd);
    const size_t codeEnd = close == std::string_view::npos ? visible.size() : close;
    std::string_view args = visible.substr(wordEnd, codeEnd - wordEnd);
    args.remove_prefix(std::min(args.find_first_not_of(kBlank), args.size()));
    const bool carriesList = !args.empty();
    if (greeting ? !carriesList : (!permanent || (close != std::string_view::npos && isPermanentFlagList(args))))
        return std::nullopt;
    std::string out(line.substr(0, open));
    if (out.back() != ' ' && out.back() != '\t') out += ' ';
    const size_t textAt = close == std::string_view::npos
                              ? visible.size()
                              : std::min(visible.find_first_not_of(kBlank, close + 1), visible.size());
    if (textAt == visible.size()) out += MFIMAPLineRepair::kPlaceholderText;
    out.append(line.substr(textAt));
    return out;
}

// Whether the line announces a literal over `limit` anywhere libetpan may
// read one: it sets the announced length aside when it meets "{n}" where a
// string may stand, in the middle of a line as well as at its end, and in
// a status line's response code ("[BADCHARSET ({n}"). Quoted strings, the
// text of a status line without a code and a continuation request hold
// none.
bool announcesLiteralOver(std::string_view body, uint64_t limit) {
    std::string_view scan = body;
    if (const size_t status = statusEnd(body); status != std::string_view::npos) {
        const size_t open = body.find_first_not_of(kBlank, status);
        if (open == std::string_view::npos || body[open] != '[') return false;
        // Where the code ends is the parser's to say (a "]" may stand in a
        // string of it), so the rest of the line is looked at too.
        scan = body.substr(open);
    } else if (const size_t first = body.find_first_not_of(kBlank);
               first != std::string_view::npos && body[first] == '+') {
        return false;
    }
    bool quoted = false;
    for (size_t i = 0; i < scan.size(); ++i) {
        const char c = scan[i];
        if (quoted) {
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
            continue;
        }
        if (c != '{') continue;
        uint64_t n = 0;
        const size_t digits = literalDigitsAt(scan, i);
        size_t j = digits;
        for (; j < scan.size() && scan[j] >= '0' && scan[j] <= '9'; ++j)
            n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + uint64_t(scan[j] - '0');
        if (j > digits && n > limit) return true;
    }
    return false;
}

// A status line's text and a continuation request's ("+", which no tag
// may hold) are text, whatever they hold; so is a line that starts with a
// blank, which no response does.
bool isTextLine(std::string_view body) {
    return statusEnd(body) != std::string_view::npos ||
           (!body.empty() && (body[0] == '+' || body[0] == ' ' || body[0] == '\t'));
}

} // namespace

std::string MFIMAPLineRepair::refusalDescription() const {
    switch (refusal_) {
    case Refusal::Literal:
        return "the server announced a literal of more than " + std::to_string(kMaxLiteral >> 20) +
               " MiB, more than the engine accepts";
    case Refusal::Nesting:
        return "the server sent a reply nested more than " + std::to_string(kMaxNesting) + " levels deep";
    case Refusal::Line:
        return "the server sent a line of more than " + std::to_string(kMaxLine >> 20) + " MiB";
    case Refusal::None:
        break;
    }
    return {};
}

void MFIMAPLineRepair::refuse(Refusal why) {
    refusal_ = why;
    literal_ = 0;
    line_.clear();
}

bool MFIMAPLineRepair::scanNesting(size_t from) {
    if (!lineIsText_) lineIsText_ = isTextLine(line_);
    if (*lineIsText_) return true;
    for (size_t i = from; i < line_.size(); ++i) {
        const char c = line_[i];
        if (quoted_) {
            if (escaped_) escaped_ = false;
            else if (c == '\\') escaped_ = true;
            else if (c == '"') quoted_ = false;
        } else if (c == '"') {
            quoted_ = true;
        } else if (c == '(') {
            if (++depth_ > kMaxNesting) return false;
        } else if (c == ')') {
            if (depth_ > 0) --depth_;
        }
    }
    return true;
}

void MFIMAPLineRepair::endLine(std::string& out) {
    std::string_view body(line_);
    const size_t eol = body.size() >= 2 && body[body.size() - 2] == '\r' ? 2 : 1;
    body.remove_suffix(eol);
    const bool greeting = !pastGreeting_;
    pastGreeting_ = true;
    // The text a code leaves may open with another code.
    while (auto mended = withoutUnsafeCode(line_, body, greeting)) {
        line_ = std::move(*mended);
        body = std::string_view(line_);
        body.remove_suffix(eol);
    }
    // Text announces no literal, whatever it ends in (the parser does not
    // take the "{n}" of a line that starts with a blank for one).
    const bool text = isTextLine(body);
    literal_ = text ? 0 : announcedLiteral(body);
    if (literal_ > kMaxLiteral || announcesLiteralOver(body, kMaxLiteral)) return refuse(Refusal::Literal);
    // What is held of the line (all of it, or what is left after parts
    // passed on) is scanned for nesting.
    if (!scanNesting(0)) return refuse(Refusal::Nesting);
    // A line that announces no literal ends its response.
    if (literal_ == 0) depth_ = 0;
    lineBytes_ = 0;
    quoted_ = escaped_ = false;
    lineIsText_.reset();
    if (const size_t at = emptyCodeTextAt(body); at != std::string_view::npos) {
        out.append(line_, 0, at);
        out += ' ';
        out += kPlaceholderText;
        out.append(line_, at, std::string::npos);
    } else {
        out += line_;
    }
    line_.clear();
}

void MFIMAPLineRepair::feed(const char* data, size_t n, std::string& out) {
    size_t i = 0;
    while (i < n && !refused()) {
        if (literal_ > 0) {
            const size_t take = size_t(std::min<uint64_t>(literal_, n - i));
            out.append(data + i, take);
            literal_ -= take;
            i += take;
            continue;
        }
        const char* nl = static_cast<const char*>(std::memchr(data + i, '\n', n - i));
        const size_t upto = nl ? size_t(nl - data) + 1 : n;
        line_.append(data + i, upto - i);
        lineBytes_ += upto - i;
        i = upto;
        if (lineBytes_ > kMaxLine) return refuse(Refusal::Line);
        if (nl) {
            endLine(out);
        } else if (line_.size() >= kMaxHeldLine) {
            if (announcesLiteralOver(line_, kMaxLiteral)) return refuse(Refusal::Literal);
            // Passed on in parts: each is scanned for nesting as it goes.
            if (!scanNesting(0)) return refuse(Refusal::Nesting);
            out += line_;
            line_.clear();
        }
    }
}

void MFIMAPLineRepair::finish(std::string& out) {
    if (!refused()) out += line_;
    line_.clear();
}

} // namespace tessel::mail
