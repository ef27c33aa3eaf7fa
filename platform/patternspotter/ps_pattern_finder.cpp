/*
 * Finds dates, phone numbers, postal addresses and tracking numbers in plain text, and turns HTML
 * into such text. PSFindPatterns splits the text into tokens once, tries five finders at each
 * token where a pattern may start, keeps the match that reaches furthest and goes on behind it, so
 * results come in order and never overlap. Each finder takes a token index and returns a token
 * range with a normalised value, or nothing. Small helpers step over optional parts such as a
 * comma and return the index they were given when the part is absent, so their calls chain. Token
 * ranges become byte offsets only at the end.
 */
#include "platform/patternspotter/ps_pattern_finder.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/mailengine/mf_html_own_text.h"

namespace tessel::patternspotter {
namespace {

// ---- Words -----------------------------------------------------------------------------------------
// The text is read once into words (letters; bytes of other scripts count
// as letters), runs of digits and single marks, each knowing whether space
// stood before it. Every pattern is then a short walk over these.

enum class Kind { Word, Number, Mark };

// begin and end are byte offsets, end exclusive. A token is never empty, and all bytes but white
// space belong to one, so "5th" is a number "5" and a word "th" with spaced false.
struct Token {
    Kind kind;
    size_t begin, end;
    bool spaced;  // white space (or the text's start) before it
    bool newline; // that space holds a line break
};

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool isLetter(unsigned char c) { return std::isalpha(c) || c >= 0x80; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    size_t i = 0;
    // Starting as spaced lets the first token count as a clean start even with no white space
    // before it.
    bool spaced = true, newline = false;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (isSpace(c)) {
            spaced = true;
            newline = newline || c == '\n';
            ++i;
            continue;
        }
        const size_t begin = i;
        Kind kind = Kind::Mark;
        if (isDigit(c)) {
            kind = Kind::Number;
            while (i < s.size() && isDigit(static_cast<unsigned char>(s[i]))) ++i;
        } else if (isLetter(c)) {
            kind = Kind::Word;
            while (i < s.size() && isLetter(static_cast<unsigned char>(s[i]))) ++i;
        } else {
            ++i;
        }
        out.push_back({kind, begin, i, spaced, newline});
        // Both flags describe only the gap before the next token, so they are cleared once a token
        // has taken them.
        spaced = newline = false;
    }
    return out;
}

// A short word in lower case, without allocating (the finder asks this of
// every word); longer words are none of the finder's keywords and read as "".
struct Lower {
    // Twelve bytes hold every keyword compared here, the longest, such as "wednesday", having
    // nine. A new keyword of more than twelve letters would never match.
    std::array<char, 12> buf{};
    size_t n = 0;
    explicit Lower(std::string_view s) {
        if (s.size() > buf.size()) return;
        for (char c : s) buf[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string_view view() const { return {buf.data(), n}; }
    bool operator==(std::string_view other) const { return view() == other; }
};

// Holds only a view of the text, which must outlive it. The yes-or-no tests and digits() accept an
// index past the last token and answer false or 0, so finders can look ahead freely; str, number
// and cleanStart need a valid index.
struct Scanner {
    std::string_view text;
    std::vector<Token> t;

    size_t size() const { return t.size(); }
    std::string_view str(size_t i) const { return text.substr(t[i].begin, t[i].end - t[i].begin); }
    bool isWord(size_t i) const { return i < size() && t[i].kind == Kind::Word; }
    bool isNumber(size_t i) const { return i < size() && t[i].kind == Kind::Number; }
    bool isMark(size_t i, char c) const { return i < size() && t[i].kind == Kind::Mark && text[t[i].begin] == c; }
    // Not the opposite of spacedInLine: both are false after a line break and past the last token.
    bool glued(size_t i) const { return i < size() && !t[i].spaced; }
    // Spaced from what comes before, on the same line.
    bool spacedInLine(size_t i) const { return i < size() && t[i].spaced && !t[i].newline; }
    size_t digits(size_t i) const { return isNumber(i) ? t[i].end - t[i].begin : 0; }
    // Has no overflow check, so callers limit digits() first; the longest number passed in has six
    // digits.
    int number(size_t i) const {
        int v = 0;
        for (char c : str(i)) v = v * 10 + (c - '0');
        return v;
    }
    bool alnum(size_t i) const { return i < size() && t[i].kind != Kind::Mark; }
    static bool joins(char c) { return c == '-' || c == '.' || c == '/' || c == '_' || c == '@'; }
    bool joiner(size_t i) const { return i < size() && t[i].kind == Kind::Mark && joins(text[t[i].begin]); }

    // Whether a pattern may start at i: not the tail of a longer word or
    // number ("x2027", "12-555-…").
    bool cleanStart(size_t i) const {
        if (i == 0 || t[i].spaced) return true;
        if (alnum(i - 1)) return false;
        // A joiner blocks the start only when it ties this token to a word or number before it: in
        // "12-555" the 555 is refused, but in "(-555" it may start.
        return !(joiner(i - 1) && i >= 2 && !t[i - 1].spaced && alnum(i - 2));
    }
    // Whether a pattern may end before j.
    bool cleanEnd(size_t j) const {
        if (j >= size() || t[j].spaced) return true;
        if (alnum(j)) return false;
        // Sentence punctuation may follow: "0143." ends cleanly, as nothing is glued to the full
        // stop, but "0143.5" and "0143-x" do not.
        return !(joiner(j) && glued(j + 1) && alnum(j + 1));
    }
};

struct Match {
    int64_t category = 0;
    size_t first = 0, end = 0; // tokens [first, end)
    std::string value;
    std::optional<int64_t> date;
    bool hasTime = false;
};

// ---- Dates -----------------------------------------------------------------------------------------

int monthOf(std::string_view word) {
    static const std::array<std::string_view, 12> names = {"january", "february", "march",     "april",   "may",      "june",
                                                      "july",    "august",   "september", "october", "november", "december"};
    const Lower lower(word);
    const std::string_view w = lower.view();
    // 0 means no month. Besides full names, only the three-letter forms and "sept" count, so
    // "janu" is refused.
    if (w.size() < 3) return 0;
    if (w == "sept") return 9;
    for (size_t m = 0; m < names.size(); ++m) {
        const std::string_view name = names[m];
        if (w == name || (w.size() == 3 && name.substr(0, 3) == w)) return static_cast<int>(m) + 1;
    }
    return 0;
}

bool isWeekday(std::string_view word) {
    static const std::array<std::string_view, 7> names = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    const Lower lower(word);
    const std::string_view w = lower.view();
    if (w.size() < 3) return false;
    if (w == "tues" || w == "thur" || w == "thurs") return true;
    for (const std::string_view name : names)
        if (w == name || (w.size() == 3 && name.substr(0, 3) == w)) return true;
    return false;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1 to 12, as it indexes the table; callers check it first.
int daysIn(int y, int m) {
    static const std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[static_cast<size_t>(m - 1)];
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int y, int m, int d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 2027-01-05, y is 2026, era 5, yoe 26, doy 310 and doe 9806; 5 * 146097 + 9806 - 719468
    // gives day 20823.
    return era * 146097 + doe - 719468;
}

struct Day {
    int y = 0, m = 0, d = 0;
    size_t end = 0;
};

// A day of the month, with an ordinal ending ("5th") when written.
std::optional<std::pair<int, size_t>> dayAt(const Scanner& s, size_t i) {
    // Returns the day and the index after it. Any other glued word, as in "5kg", refuses the day.
    // Whether the month has that many days is checked in calendarDateAt, once month and year are
    // known.
    if (s.digits(i) < 1 || s.digits(i) > 2) return std::nullopt;
    const int d = s.number(i);
    if (d < 1 || d > 31) return std::nullopt;
    if (s.isWord(i + 1) && s.glued(i + 1)) {
        const Lower suffix(s.str(i + 1));
        if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;
        return std::make_pair(d, i + 2);
    }
    return std::make_pair(d, i + 1);
}

std::optional<int> yearAt(const Scanner& s, size_t i) {
    // Wants white space before the year, a line break included, so "5,2027" holds no year. The
    // range limits how far dates can reach.
    if (s.digits(i) != 4 || !s.t[i].spaced) return std::nullopt;
    const int y = s.number(i);
    if (y < 1900 || y > 2199) return std::nullopt;
    return y;
}

// After a month's short name, its full stop.
size_t afterAbbreviation(const Scanner& s, size_t i) { return s.isMark(i, '.') && s.glued(i) ? i + 1 : i; }
size_t afterComma(const Scanner& s, size_t i) { return s.isMark(i, ',') && s.glued(i) ? i + 1 : i; }

// Each branch reads one written order and fills the same Day, whose end is the token after the
// date; the test at the bottom then serves all three.
std::optional<Day> calendarDateAt(const Scanner& s, size_t i) {
    Day day;
    if (s.isWord(i)) { // "January 5, 2027"
        day.m = monthOf(s.str(i));
        if (!day.m) return std::nullopt;
        size_t k = afterAbbreviation(s, i + 1);
        if (!s.spacedInLine(k)) return std::nullopt;
        const auto d = dayAt(s, k);
        if (!d) return std::nullopt;
        k = afterComma(s, d->second);
        const auto y = yearAt(s, k);
        if (!y) return std::nullopt;
        day.d = d->first;
        day.y = *y;
        day.end = k + 1;
    } else if (s.digits(i) == 4 && s.isMark(i + 1, '-')) { // "2027-01-05"
        if (!s.glued(i + 1) || s.digits(i + 2) != 2 || !s.glued(i + 2) || !s.isMark(i + 3, '-') || !s.glued(i + 3) ||
            s.digits(i + 4) != 2 || !s.glued(i + 4))
            return std::nullopt;
        day.y = s.number(i);
        day.m = s.number(i + 2);
        day.d = s.number(i + 4);
        // The month must be checked before daysIn uses it as an index.
        if (day.y < 1900 || day.y > 2199 || day.m < 1 || day.m > 12 || day.d < 1) return std::nullopt;
        day.end = i + 5;
    } else { // "5 Jan 2027"
        const auto d = dayAt(s, i);
        if (!d || !s.isWord(d->second) || !s.spacedInLine(d->second)) return std::nullopt;
        day.m = monthOf(s.str(d->second));
        if (!day.m) return std::nullopt;
        size_t k = afterComma(s, afterAbbreviation(s, d->second + 1));
        const auto y = yearAt(s, k);
        if (!y) return std::nullopt;
        day.d = d->first;
        day.y = *y;
        day.end = k + 1;
    }
    // Refuses days the month lacks: 2027-02-29 fails, 2028-02-29 passes.
    if (day.d > daysIn(day.y, day.m)) return std::nullopt;
    return day;
}

struct Time {
    int h = 0, m = 0, sec = 0;
    size_t end = 0;
};

// "3 PM", "3:30pm", "10 a.m.", "15:00", "15:00:30".
std::optional<Time> clockAt(const Scanner& s, size_t i) {
    if (s.digits(i) < 1 || s.digits(i) > 2) return std::nullopt;
    Time time;
    time.h = s.number(i);
    size_t k = i + 1;
    bool minutes = false;
    // The colon and both digits must touch, so "3: 30" has no minutes. Seconds are looked for only
    // after minutes.
    if (s.isMark(k, ':') && s.glued(k) && s.digits(k + 1) == 2 && s.glued(k + 1)) {
        time.m = s.number(k + 1);
        minutes = true;
        k += 2;
        if (s.isMark(k, ':') && s.glued(k) && s.digits(k + 1) == 2 && s.glued(k + 1)) {
            time.sec = s.number(k + 1);
            k += 2;
        }
    }
    if (time.m > 59 || time.sec > 59) return std::nullopt;
    // Morning or afternoon: "pm", "p.m.", spaced or not.
    std::optional<bool> afternoon;
    // A word on the next line is not taken as am or pm. Any other word leaves k alone, so "15:00
    // today" ends after the minutes.
    if (s.isWord(k) && (s.glued(k) || s.spacedInLine(k))) {
        const Lower w(s.str(k));
        if (w == "am" || w == "pm") {
            afternoon = w == "pm";
            k = afterAbbreviation(s, k + 1);
        } else if ((w == "a" || w == "p") && s.isMark(k + 1, '.') && s.glued(k + 1) && s.isWord(k + 2) && s.glued(k + 2) &&
                   Lower(s.str(k + 2)) == "m") {
            afternoon = w == "p";
            k = afterAbbreviation(s, k + 3);
        }
    }
    if (afternoon) {
        if (time.h < 1 || time.h > 12) return std::nullopt;
        // 12 counts as 0 before the half day is added: 12 AM is 0, 12 PM is 12, 3 PM is 15.
        time.h = time.h % 12 + (*afternoon ? 12 : 0);
    } else if (!minutes || time.h > 23) {
        return std::nullopt; // a lone number is no time
    }
    time.end = k;
    return time;
}

// The time written after a date: "at 3 PM", ", 15:00", "T15:00", "@ 10am".
std::optional<Time> timeAfter(const Scanner& s, size_t k, bool iso) {
    if (iso && s.isWord(k) && s.glued(k) && Lower(s.str(k)) == "t" && s.glued(k + 1)) {
        auto time = clockAt(s, k + 1);
        if (time && s.digits(k + 1) == 2) return time;
        // With an hour of one digit, as in "2027-01-05T9:00", no time is read. The glued "T" then
        // also fails cleanEnd in dateAt, so the date is dropped as a whole.
        return std::nullopt;
    }
    k = afterComma(s, k);
    if (!s.spacedInLine(k)) return std::nullopt;
    if (s.isWord(k)) {
        const Lower w(s.str(k));
        if (!(w == "at") && !(w == "from")) return std::nullopt;
        ++k;
        if (!s.spacedInLine(k)) return std::nullopt;
    } else if (s.isMark(k, '@')) {
        ++k;
        if (!s.spacedInLine(k)) return std::nullopt;
    }
    // With no "at", "from" or "@" a clock may follow directly. clockAt refuses a lone number, so
    // "January 5, 2027 12 guests" gains no time.
    return clockAt(s, k);
}

std::string twoDigits(int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); }

// Reads an optional weekday, then the date, then an optional time. The weekday is part of the
// match but is not checked against the date.
std::optional<Match> dateAt(const Scanner& s, size_t i) {
    size_t k = i;
    if (s.isWord(k) && isWeekday(s.str(k))) { // "Friday, January 5, 2027"
        k = afterComma(s, afterAbbreviation(s, k + 1));
        if (!s.spacedInLine(k)) return std::nullopt;
    }
    const auto day = calendarDateAt(s, k);
    if (!day) return std::nullopt;
    Match m;
    m.category = PSPatternDate;
    m.first = i;
    m.end = day->end;
    // Date and clock are counted as if written in UTC; no time zone is applied. "January 5, 2027
    // at 3:30 PM" gives 1799163000 and the value "2027-01-05T15:30".
    int64_t seconds = daysFromCivil(day->y, day->m, day->d) * 86400;
    m.value = std::to_string(day->y) + "-" + twoDigits(day->m) + "-" + twoDigits(day->d);
    const auto time = timeAfter(s, day->end, s.isNumber(k));
    // A time that runs on into other text is left out, and the date alone is kept if it ends
    // cleanly itself: "January 5, 2027 at 3pm-ish" gives only the day.
    if (time && s.cleanEnd(time->end)) {
        m.end = time->end;
        m.hasTime = true;
        seconds += time->h * 3600 + time->m * 60 + time->sec;
        m.value += "T" + twoDigits(time->h) + ":" + twoDigits(time->m);
        // Zero seconds are not written, so "15:00" and "15:00:00" give the same value.
        if (time->sec) m.value += ":" + twoDigits(time->sec);
    } else if (!s.cleanEnd(day->end)) {
        return std::nullopt;
    }
    m.date = seconds;
    return m;
}

// ---- Phone numbers ---------------------------------------------------------------------------------

// "+44 20 7946 0958", "+1-202-555-0143", "+33 (0)1 23 45 67 89".
std::optional<Match> internationalPhoneAt(const Scanner& s, size_t i) {
    if (!s.isMark(i, '+') || !s.isNumber(i + 1) || !s.glued(i + 1)) return std::nullopt;
    std::string digits;
    // end marks the last group taken, while k may stand on a bracket that proves to be no group:
    // "+44 20 7946 0958 (home)" ends after 0958.
    size_t k = i + 1, end = 0;
    while (k < s.size()) {
        bool bracket = false;
        if (s.isNumber(k)) {
            if (s.digits(k) > 15) return std::nullopt;
            digits += s.str(k);
            end = ++k;
        } else if (s.isMark(k, '(') && s.isNumber(k + 1) && s.glued(k + 1) && s.isMark(k + 2, ')') && s.glued(k + 2)) {
            // A trunk prefix in brackets is not dialled from abroad.
            if (s.str(k + 1) != "0") digits += s.str(k + 1);
            end = k += 3;
            bracket = true;
        } else {
            break;
        }
        // Too many digits refuse the whole number rather than cut it short.
        if (digits.size() > 15) return std::nullopt;
        // The next group: after a space on the same line, a joined "-" or
        // ".", or right after a bracketed one.
        if ((s.isMark(k, '-') || s.isMark(k, '.')) && s.glued(k) && s.glued(k + 1) && s.isNumber(k + 1))
            ++k;
        else if (!(s.isNumber(k) || s.isMark(k, '(')) || !(s.spacedInLine(k) || (bracket && s.glued(k)) || s.isMark(k, '(')))
            break;
    }
    // "+33 (0)1 23 45 67 89" collects 33, 1, 23, 45, 67 and 89, skipping the bracketed 0, for
    // "+33123456789". Fewer than eight digits is no phone number.
    if (digits.size() < 8 || !s.cleanEnd(end)) return std::nullopt;
    Match m;
    m.category = PSPatternPhoneNumber;
    m.first = i;
    m.end = end;
    m.value = "+" + digits;
    return m;
}

// "(202) 555-0143", "202-555-0143", "1 202.555.0143".
std::optional<Match> northAmericanPhoneAt(const Scanner& s, size_t i) {
    // Gives size_t(-1) when nothing separates the groups. A group may follow directly only after a
    // bracketed area code, as in "(202)555-0143".
    const auto separated = [&](size_t k, bool allowGlued) {
        // Where the next group starts: after a space, a "-" or a ".".
        if (s.spacedInLine(k)) return k;
        if ((s.isMark(k, '-') || s.isMark(k, '.')) && s.glued(k) && s.glued(k + 1)) return k + 1;
        return allowGlued && s.glued(k) ? k : size_t(-1);
    };
    size_t k = i;
    // A leading 1 is stepped over but stays in the matched range; the value gets its "+1" below
    // whether or not it was written.
    if (s.isNumber(k) && s.str(k) == "1") {
        k = separated(k + 1, false);
        if (k == size_t(-1)) return std::nullopt;
    }
    std::string area;
    bool bracketed = false;
    if (s.isMark(k, '(') && s.digits(k + 1) == 3 && s.glued(k + 1) && s.isMark(k + 2, ')') && s.glued(k + 2)) {
        area = s.str(k + 1);
        bracketed = true;
        k += 3;
    } else if (s.digits(k) == 3) {
        area = s.str(k);
        k += 1;
    } else {
        return std::nullopt;
    }
    k = separated(k, bracketed);
    if (k == size_t(-1) || s.digits(k) != 3) return std::nullopt;
    const std::string exchange(s.str(k));
    k = separated(k + 1, false);
    if (k == size_t(-1) || s.digits(k) != 4) return std::nullopt;
    const std::string line(s.str(k));
    ++k;
    // Area code and exchange may not begin with 0 or 1, so "123-456-7890" is refused.
    if (area[0] < '2' || exchange[0] < '2' || !s.cleanEnd(k)) return std::nullopt;
    Match m;
    m.category = PSPatternPhoneNumber;
    m.first = i;
    m.end = k;
    m.value = "+1" + area + exchange + line;
    return m;
}

// ---- Postal addresses ------------------------------------------------------------------------------

bool isStreetType(std::string_view word) {
    static const std::array<std::string_view, 30> types = {
        "street", "st",     "avenue", "ave",     "road",   "rd",  "boulevard", "blvd",   "lane", "ln",
        "drive",  "dr",     "court",  "ct",      "place",  "pl",  "way",       "terrace", "ter", "parkway",
        "pkwy",   "circle", "cir",    "square",  "sq",     "highway", "hwy",   "alley",  "row",  "plaza"};
    const Lower lower(word);
    // The array's size must keep up with its list: a spare entry would be empty, and the test of n
    // keeps overlong words, which read as empty, from matching it.
    return lower.n > 0 && std::find(types.begin(), types.end(), lower.view()) != types.end();
}

bool capitalized(std::string_view word) {
    const unsigned char c = static_cast<unsigned char>(word[0]);
    // Letters outside ASCII pass in either case, since their case is not known from a single byte.
    return std::isupper(c) || c >= 0x80;
}

// A word of a street's or a city's name at k, and where it ends: a
// capitalised word, or an ordinal ("5th").
size_t nameWordAt(const Scanner& s, size_t k) {
    if (s.isWord(k) && capitalized(s.str(k))) return k + 1;
    if (s.isNumber(k) && s.digits(k) <= 3 && s.isWord(k + 1) && s.glued(k + 1)) {
        const Lower suffix(s.str(k + 1));
        if (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") return k + 2;
    }
    // 0 can mean "no name word" because a real end is always at least k + 1.
    return 0;
}

// ", Suite 200", " Apt 4B", " #12".
size_t afterUnit(const Scanner& s, size_t k) {
    size_t j = afterComma(s, k);
    // Failing tests return k, not j, so a comma not followed by a unit stays outside the address.
    if (!s.spacedInLine(j)) return k;
    if (s.isMark(j, '#')) {
        ++j;
    } else if (s.isWord(j)) {
        const Lower w(s.str(j));
        if (!(w == "suite") && !(w == "ste") && !(w == "apt") && !(w == "unit") && !(w == "floor") && !(w == "fl"))
            return k;
        j = afterAbbreviation(s, j + 1);
        if (!s.spacedInLine(j)) return k;
    } else {
        return k;
    }
    if (!s.isNumber(j) || (j > 0 && !s.t[j].spaced && !s.isMark(j - 1, '#'))) return k;
    ++j;
    // Takes one glued letter, as in "4B"; with more letters, as in "4th", cleanEnd fails and the
    // unit is left out.
    if (s.isWord(j) && s.glued(j) && s.str(j).size() == 1) ++j;
    return s.cleanEnd(j) ? j : k;
}

// "Springfield, IL 62704", "Portland OR 97201-1234", on the same line or the next.
size_t afterCityLine(const Scanner& s, size_t k) {
    size_t j = afterComma(s, k);
    if (j >= s.size() || !s.t[j].spaced) return k;
    // The city's words, then its state and postal code; a state's letters
    // could be read as one more word of the city, so the longest city that
    // leaves a state is taken.
    std::array<size_t, 3> ends{};
    size_t words = 0;
    for (; words < ends.size() && s.isWord(j) && capitalized(s.str(j)) && (words == 0 || s.spacedInLine(j)); ++words)
        ends[words] = ++j;
    // For "Portland OR 97201" both words are first taken as the city, which leaves no state; with
    // one word less, "OR" is the state and 97201 its code. When no split works, the address ends
    // before the city line.
    while (words > 0) {
        size_t e = afterComma(s, ends[--words]);
        const auto state = s.isWord(e) && s.spacedInLine(e) ? s.str(e) : std::string_view();
        if (state.size() != 2 || !std::isupper(static_cast<unsigned char>(state[0])) ||
            !std::isupper(static_cast<unsigned char>(state[1])))
            continue;
        ++e;
        // Two capitals are not enough for a state; five digits must follow on the same line.
        if (s.digits(e) != 5 || !s.spacedInLine(e)) continue;
        ++e;
        if (s.isMark(e, '-') && s.glued(e) && s.digits(e + 1) == 4 && s.glued(e + 1)) e += 2;
        if (s.cleanEnd(e)) return e;
    }
    return k;
}

std::optional<Match> addressAt(const Scanner& s, size_t i) {
    // The limit of six digits also keeps number() within an int. A house number of 0 is refused.
    if (s.digits(i) < 1 || s.digits(i) > 6 || s.number(i) == 0) return std::nullopt;
    size_t k = i + 1;
    if (s.isWord(k) && s.glued(k) && s.str(k).size() == 1) ++k; // "221B"
    size_t street = 0, names = 0;
    // The walk goes on past a street type, as it may be part of the name: in "12 Park Place Road"
    // street is first set after "Place", then after "Road". A type counts only after a name word,
    // so the "Court" of "100 Court Street" does not end the street.
    for (size_t words = 0; words < 6 && s.spacedInLine(k); ++words) {
        if (s.isWord(k) && isStreetType(s.str(k)) && names > 0) {
            const size_t end = afterAbbreviation(s, k + 1);
            if (s.cleanEnd(end)) street = end;
        }
        const size_t next = nameWordAt(s, k);
        if (!next) break;
        ++names;
        k = next;
    }
    if (!street) return std::nullopt;
    Match m;
    m.category = PSPatternAddress;
    m.first = i;
    m.end = afterCityLine(s, afterUnit(s, street));
    // As written, on one line.
    for (size_t j = i; j < m.end; ++j) {
        // Line breaks become ", " unless a comma stands there already, and other white space one
        // space: "12 Main St" above "Springfield, IL 62704" reads "12 Main St, Springfield, IL
        // 62704".
        if (j > i && s.t[j].spaced) m.value += s.t[j].newline && m.value.back() != ',' ? ", " : " ";
        m.value += s.str(j);
    }
    return m;
}

// ---- Tracking numbers ------------------------------------------------------------------------------

// Shapes carriers print, checked by length and prefix only: "1Z" and 16
// letters or digits; 20 or 22 digits beginning 92 to 95; the international
// postal form of two letters, nine digits and two letters.
std::optional<Match> trackingNumberAt(const Scanner& s, size_t i) {
    if (!s.alnum(i)) return std::nullopt;
    size_t k = i, length = 0;
    // Letters and digits are separate tokens, so the run is put together from glued ones. Stopping
    // above 22 characters keeps a very long run from being walked to its end at each try.
    for (; k < s.size() && s.alnum(k) && (k == i || s.glued(k)); ++k) {
        length += s.t[k].end - s.t[k].begin;
        if (length > 22) return std::nullopt;
    }
    if ((length != 13 && length != 18 && length != 20 && length != 22) || !s.cleanEnd(k)) return std::nullopt;
    const std::string run(s.text.substr(s.t[i].begin, s.t[k - 1].end - s.t[i].begin));
    for (const char c : run)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    std::string upper = run;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The run holds only ASCII letters and digits here.
    const auto digitsIn = [&](size_t from, size_t to) {
        return std::all_of(upper.begin() + long(from), upper.begin() + long(to), [](char c) { return isDigit(c); });
    };
    const auto lettersIn = [&](size_t from, size_t to) {
        return std::none_of(upper.begin() + long(from), upper.begin() + long(to), [](char c) { return isDigit(c); });
    };
    const bool letterForm = upper.size() == 18 && upper.compare(0, 2, "1Z") == 0 && !digitsIn(2, 18);
    const bool digitForm = (upper.size() == 20 || upper.size() == 22) && digitsIn(0, upper.size()) && upper[0] == '9' &&
                           upper[1] >= '2' && upper[1] <= '5';
    // "rr123456789us" fits: two letters, digits at 2 to 10, two letters. Its value is
    // "RR123456789US".
    const bool postalForm = upper.size() == 13 && lettersIn(0, 2) && digitsIn(2, 11) && lettersIn(11, 13);
    if (!letterForm && !digitForm && !postalForm) return std::nullopt;
    Match m;
    m.category = PSPatternTrackingNumber;
    m.first = i;
    m.end = k;
    m.value = upper;
    return m;
}

} // namespace

std::vector<PSFoundPattern> PSFindPatterns(std::string_view text) {
    Scanner s{text, tokenize(text)};
    std::vector<PSFoundPattern> out;
    size_t i = 0;
    while (i < s.size()) {
        std::optional<Match> best;
        if (s.cleanStart(i))
            for (auto finder : {dateAt, internationalPhoneAt, northAmericanPhoneAt, addressAt, trackingNumberAt}) {
                auto m = finder(s, i);
                // Only a longer match replaces the best one, so on a tie the finder named first in
                // the list wins.
                if (m && (!best || m->end > best->end)) best = std::move(m);
            }
        if (!best) {
            ++i;
            continue;
        }
        PSFoundPattern found;
        found.category = best->category;
        found.location = s.t[best->first].begin;
        // A match holds at least one token, so end - 1 is valid and the length is never 0.
        found.length = s.t[best->end - 1].end - found.location;
        found.value = std::move(best->value);
        found.date = best->date;
        found.hasTime = best->hasTime;
        out.push_back(std::move(found));
        // Going on at the first token after the match keeps patterns apart.
        i = best->end;
    }
    return out;
}

// ---- HTML --------------------------------------------------------------------------------------------

namespace {

// The text through the mail engine's HTML reader: what is hidden (head,
// scripts, styles, hidden elements) gives nothing, a block's edge one line
// break, and a no-break space reads as a space, as the finder expects.
std::string textOfHTML(std::string_view html, bool ownTextOnly) {
    std::string out;
    out.reserve(html.size());
    const auto lineBreak = [&] {
        // Never puts a break first or two in a row, however many block edges or quoted pieces
        // follow each other.
        if (!out.empty() && out.back() != '\n') out += '\n';
    };
    mail::MFParseHTMLOwnText(html, [&](const mail::MFHTMLTextEvent& event) {
        // Tested before the quote level, so hidden text inside a quote does not even leave a line
        // break.
        if (event.attributeFlags & mail::kMFHTMLTextElementHidden) return true;
        // A quoted stretch shrinks to one line break, so the words before and after it do not run
        // together.
        if (ownTextOnly && event.quoteCount > 0) {
            lineBreak();
            return true;
        }
        if (event.kind == mail::MFHTMLTextEvent::Kind::Whitespace && event.text == "\n") {
            lineBreak();
            return true;
        }
        for (size_t k = 0; k < event.text.size(); ++k) {
            // This is the no-break space in UTF-8. tokenize would take both bytes for letters and
            // read "3", space, "PM" as one glued run, so it becomes a plain space and its second
            // byte is skipped.
            if (event.text.compare(k, 2, "\xC2\xA0") == 0) {
                out += ' ';
                ++k;
            } else {
                out += event.text[k];
            }
        }
        return true;
    });
    return out;
}

} // namespace

std::string PSTextFromHTML(std::string_view html) { return textOfHTML(html, false); }

// Leaves out what stands at any quote level, where PSTextFromHTML keeps it.
std::string PSOwnTextFromHTML(std::string_view html) { return textOfHTML(html, true); }

} // namespace tessel::patternspotter
