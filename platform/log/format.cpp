// The message formatter: printf's conversions over type-erased arguments,
// plus %@, privacy annotations and registered formatters.
//
// The argument decides what a value is (its privacy, whether it is a number
// or text); the conversion decides how it looks. A conversion that does not
// fit its argument (%d given a string) shows the argument in its natural form
// rather than reinterpreting bytes as printf would.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/log/log.h"

namespace tessel::log {
namespace {

// Bounds on what one conversion may ask for, so no format can make a huge
// buffer; both are far beyond any real use.
constexpr int kMaxWidth = 1024;
constexpr int kMaxPrecision = 512;

constexpr std::string_view kPrivate = "<private>";
constexpr std::string_view kMissing = "<missing>";
constexpr std::string_view kNull = "(null)";
constexpr std::string_view kDescriptionFailed = "<description failed>";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

struct FormatterRegistry {
    std::shared_mutex mutex;
    std::map<std::string, std::shared_ptr<const Formatter>, std::less<>> byName;
};

// Never destroyed: other threads may still log while the process exits.
FormatterRegistry& formatters() {
    static FormatterRegistry* r = new FormatterRegistry;
    return *r;
}

std::shared_ptr<const Formatter> findFormatter(std::string_view name) {
    auto& r = formatters();
    std::shared_lock lock(r.mutex);
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second;
}

// Copies n bytes; a message is made of many short pieces, and for those a
// few overlapping word moves cost less than a call to memcpy. Never reads
// or writes outside [src, src + n) and [dst, dst + n).
inline void copyPiece(char* dst, const char* src, std::size_t n) {
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
    } else {
        std::memcpy(dst, src, n);
    }
}

// Output bounded by kMaxMessageBytes, after what `buf` already holds (a
// line's head); what does not fit is dropped and the result marked as cut.
// Pieces gather in a buffer on the stack and go into `buf` in one append
// when it fills and at finish(): a message is made of many short pieces,
// and each append to a string costs far more than copying the piece.
class Output {
public:
    Output(std::string& buf, std::size_t expected) : buf_(buf), base_(buf.size()) {
        // A kept line buffer mostly has the room already: no call then.
        const std::size_t wanted = base_ + std::min(expected, kMaxMessageBytes);
        if (buf_.capacity() < wanted) buf_.reserve(wanted);
    }
    void append(std::string_view s) {
        if (s.size() <= sizeof local_ - used_ && s.size() <= room()) [[likely]] {
            copyPiece(local_ + used_, s.data(), s.size());
            used_ += s.size();
            return;
        }
        appendLong(s);
    }
    void append(char c) { append(std::string_view(&c, 1)); }
    void pad(std::size_t n) {
        static constexpr std::string_view kSpaces = "                                ";
        while (n > 0 && !cut_) {
            std::size_t k = std::min(n, kSpaces.size());
            append(kSpaces.substr(0, k));
            n -= k;
        }
    }
    bool cut() const { return cut_; }

    void finish() {
        flush();
        if (cut_) {
            // Dropping a continuation byte means the kept part ends inside a
            // character: take that character off whole.
            if ((firstDropped_ & 0xC0) == 0x80) {
                while (buf_.size() > base_ && (static_cast<unsigned char>(buf_.back()) & 0xC0) == 0x80) buf_.pop_back();
                if (buf_.size() > base_ && (static_cast<unsigned char>(buf_.back()) & 0xC0) == 0xC0) buf_.pop_back();
            }
            buf_.append(kEllipsis);
        }
    }

private:
    // Bytes the message may still take (0 once cut).
    std::size_t room() const { return cut_ ? 0 : kMaxMessageBytes - (buf_.size() - base_ + used_); }

    void flush() {
        buf_.append(local_, used_);
        used_ = 0;
    }

    [[gnu::noinline]] void appendLong(std::string_view s) {
        if (cut_) return;
        flush();
        const std::size_t fits = std::min(s.size(), room());
        if (fits <= sizeof local_) {
            std::memcpy(local_, s.data(), fits);
            used_ = fits;
        } else {
            buf_.append(s.substr(0, fits));
        }
        if (fits < s.size()) {
            firstDropped_ = static_cast<unsigned char>(s[fits]);
            cut_ = true;
        }
    }

    std::string& buf_;
    const std::size_t base_;
    char local_[256];
    std::size_t used_ = 0;
    bool cut_ = false;
    unsigned char firstDropped_ = 0;
};

struct Directive {
    bool isPublic = false;
    bool isPrivate = false;
    std::shared_ptr<const Formatter> formatter;
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    int width = -1;     // -1: none
    int precision = -1; // -1: none
    int lengthBytes = 0; // 1 for hh, 2 for h; the other modifiers are accepted and ignored
    char conversion = 0;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "public, bluetooth:ZB_STATUS": privacy words and at most one formatter;
// other words ("mask.hash") are accepted and ignored.
void parseAnnotation(std::string_view body, Directive& d) {
    while (!body.empty()) {
        std::size_t comma = body.find(',');
        std::string_view word = trim(body.substr(0, comma));
        body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
        if (word == "public") {
            d.isPublic = true;
        } else if (word == "private" || word == "sensitive") {
            d.isPrivate = true;
        } else if (!word.empty() && !d.formatter) {
            d.formatter = findFormatter(word);
        }
    }
}

bool isIntegerArg(const detail::Arg& a) {
    return a.kind == detail::ArgKind::Signed || a.kind == detail::ArgKind::Unsigned;
}

char naturalConversion(const detail::Arg& a) {
    switch (a.kind) {
    case detail::ArgKind::Signed: return a.isChar ? 'c' : 'd';
    case detail::ArgKind::Unsigned: return a.isChar ? 'c' : 'u';
    case detail::ArgKind::Float: return 'g';
    case detail::ArgKind::String: return 's';
    case detail::ArgKind::Object: return '@';
    case detail::ArgKind::Pointer: return 'p';
    }
    return 'p';
}

// The conversion to use for `a`: the asked one if it fits, else the natural one.
char fittingConversion(char conv, const detail::Arg& a) {
    switch (conv) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
        if (isIntegerArg(a)) return conv;
        break;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (isIntegerArg(a) || a.kind == detail::ArgKind::Float) return conv;
        break;
    case 's': case '@':
        if (a.kind == detail::ArgKind::String || a.kind == detail::ArgKind::Object) return conv;
        break;
    case 'p':
        if (a.kind == detail::ArgKind::Pointer || isIntegerArg(a)) return conv;
        break;
    }
    return naturalConversion(a);
}

// The integer as printf would see it: promoted to at least int, then
// narrowed by hh/h, then read as signed or unsigned by the conversion.
std::uint64_t integerBits(const detail::Arg& a, const Directive& d, bool asSigned) {
    std::uint64_t raw = a.kind == detail::ArgKind::Signed ? static_cast<std::uint64_t>(a.i) : a.u;
    int bytes = d.lengthBytes ? d.lengthBytes : std::max<int>(a.size, 4);
    if (bytes >= 8) return raw;
    const int bits = bytes * 8;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    raw &= mask;
    if (asSigned && (raw >> (bits - 1)) & 1) raw |= ~mask;
    return raw;
}

double floatValue(const detail::Arg& a) {
    switch (a.kind) {
    case detail::ArgKind::Float: return a.d;
    case detail::ArgKind::Signed: return static_cast<double>(a.i);
    case detail::ArgKind::Unsigned: return static_cast<double>(a.u);
    default: return 0;
    }
}

// Text of a String or Object argument; may call description().
std::string textValue(const detail::Arg& a) {
    if (a.kind == detail::ArgKind::Object && !a.p) return std::string(kNull);
    if (a.describe) {
        try {
            return a.describe(a.p);
        } catch (...) {
            return std::string(kDescriptionFailed);
        }
    }
    return std::string(a.text);
}

// Calls snprintf with a conversion rebuilt from parts we checked, so the
// C library never sees a caller's format text.
template <class V>
void appendPrintf(Output& out, const Directive& d, std::string_view allowedFlags, bool usePrecision,
                  const char* lengthModifier, char conv, V value) {
    char spec[48];
    int k = 0;
    spec[k++] = '%';
    auto flag = [&](bool on, char c) {
        if (on && allowedFlags.find(c) != std::string_view::npos) spec[k++] = c;
    };
    flag(d.minus, '-');
    flag(d.plus, '+');
    flag(d.space, ' ');
    flag(d.hash, '#');
    flag(d.zero, '0');
    if (d.width > 0) k += std::snprintf(spec + k, sizeof spec - k, "%d", d.width);
    if (usePrecision && d.precision >= 0) k += std::snprintf(spec + k, sizeof spec - k, ".%d", d.precision);
    for (const char* m = lengthModifier; *m; ++m) spec[k++] = *m;
    spec[k++] = conv;
    spec[k] = '\0';

    char small[256];
    int n = std::snprintf(small, sizeof small, spec, value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(std::string_view(small, static_cast<std::size_t>(n)));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec, value);
    out.append(std::string_view(big.data(), static_cast<std::size_t>(n)));
}

void appendPadded(Output& out, const Directive& d, std::string_view text, bool usePrecision) {
    if (d.width < 0 && d.precision < 0) {
        out.append(text);
        return;
    }
    if (usePrecision && d.precision >= 0 && text.size() > static_cast<std::size_t>(d.precision))
        text = text.substr(0, static_cast<std::size_t>(d.precision));
    std::size_t pad = d.width > 0 && static_cast<std::size_t>(d.width) > text.size()
                          ? static_cast<std::size_t>(d.width) - text.size()
                          : 0;
    if (!d.minus) out.pad(pad);
    out.append(text);
    if (d.minus) out.pad(pad);
}

// An integer with no flag, width or precision, as printf writes it,
// without going through printf.
template <class V>
void appendPlainInteger(Output& out, V value, int base, bool upper) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, base);
    if (ec != std::errc()) return;
    if (upper)
        for (char* c = digits; c != end; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

bool plain(const Directive& d) {
    return !d.minus && !d.plus && !d.space && !d.hash && !d.zero && d.width < 0 && d.precision < 0;
}

void appendValue(Output& out, const Directive& d, const detail::Arg& a) {
    if (d.conversion == 'P') {
        // %.6P: the bytes of a value (a device address), which our callers
        // hand over already written as text. Its precision counts those
        // bytes, not characters, so it never cuts the text.
        Directive natural = d;
        natural.precision = -1;
        natural.conversion = naturalConversion(a);
        appendValue(out, natural, a);
        return;
    }
    const char conv = fittingConversion(d.conversion, a);
    switch (conv) {
    case 'd': case 'i':
        if (plain(d)) {
            appendPlainInteger(out, static_cast<long long>(integerBits(a, d, true)), 10, false);
            break;
        }
        appendPrintf(out, d, "-+ 0", true, "ll", conv, static_cast<long long>(integerBits(a, d, true)));
        break;
    case 'o': case 'u': case 'x': case 'X':
        if (plain(d)) {
            const int base = conv == 'o' ? 8 : conv == 'u' ? 10 : 16;
            appendPlainInteger(out, static_cast<unsigned long long>(integerBits(a, d, false)), base, conv == 'X');
            break;
        }
        appendPrintf(out, d, "-#0", true, "ll", conv,
                     static_cast<unsigned long long>(integerBits(a, d, false)));
        break;
    case 'c': {
        char c = static_cast<char>(integerBits(a, d, false) & 0xFF);
        appendPadded(out, d, std::string_view(&c, 1), false);
        break;
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        appendPrintf(out, d, "-+ #0", true, "", conv, floatValue(a));
        break;
    case 's': case '@':
        // Plain strings go in as they are; others are made into text.
        if (a.kind == detail::ArgKind::String && !a.describe)
            appendPadded(out, d, a.text, true);
        else
            appendPadded(out, d, textValue(a), true);
        break;
    case 'p': {
        const void* p = a.kind == detail::ArgKind::Pointer
                            ? a.p
                            : reinterpret_cast<const void*>(static_cast<std::uintptr_t>(integerBits(a, d, false)));
        appendPrintf(out, d, "-", false, "", 'p', p);
        break;
    }
    }
}

FormatterValue formatterValue(const detail::Arg& a, const Directive& d) {
    switch (a.kind) {
    case detail::ArgKind::Signed:
    case detail::ArgKind::Unsigned:
        if (d.conversion == 'd' || d.conversion == 'i')
            return static_cast<std::int64_t>(integerBits(a, d, true));
        return integerBits(a, d, false);
    case detail::ArgKind::Float: return a.d;
    case detail::ArgKind::String:
    case detail::ArgKind::Object: return textValue(a);
    case detail::ArgKind::Pointer: return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a.p));
    }
    return std::uint64_t{0};
}

bool isConversion(char c) {
    switch (c) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': case 's': case 'f': case 'F':
    case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': case 'p': case 'P': case '@':
        return true;
    default:
        return false;
    }
}

int clampAdd(int value, char digit, int limit) {
    if (value > limit) return value;
    return value * 10 + (digit - '0');
}

// The format's own text from fmt[i] up to the next '%'; returns where that is.
std::size_t appendText(Output& out, std::string_view fmt, std::size_t i) {
    // Most runs of text are short: look at them in place before asking memchr.
    std::size_t next = i;
    const std::size_t near = std::min(fmt.size(), i + 16);
    while (next < near && fmt[next] != '%') ++next;
    if (next == near && near < fmt.size()) {
        next = fmt.find('%', near);
        if (next == std::string_view::npos) next = fmt.size();
    }
    out.append(fmt.substr(i, next - i));
    return next;
}

// From fmt[i] on, with args[nextArg] the next argument.
void formatInto(Output& out, std::string_view fmt, std::span<const detail::Arg> args, bool showPrivate,
                std::size_t i = 0, std::size_t nextArg = 0) {
    auto takeArg = [&]() -> const detail::Arg* { return nextArg < args.size() ? &args[nextArg++] : nullptr; };

    const std::size_t n = fmt.size();
    while (i < n && !out.cut()) {
        if (fmt[i] != '%') {
            i = appendText(out, fmt, i);
            continue;
        }
        const std::size_t start = i++;
        auto verbatim = [&] { out.append(fmt.substr(start, i - start)); };
        Directive d;

        if (i < n && fmt[i] == '{') {
            std::size_t close = fmt.find('}', i);
            if (close == std::string_view::npos) {
                i = n;
                verbatim();
                break;
            }
            parseAnnotation(fmt.substr(i + 1, close - i - 1), d);
            i = close + 1;
        }
        for (; i < n; ++i) {
            char c = fmt[i];
            if (c == '-') d.minus = true;
            else if (c == '+') d.plus = true;
            else if (c == ' ') d.space = true;
            else if (c == '#') d.hash = true;
            else if (c == '0') d.zero = true;
            else if (c == '\'') continue; // digit grouping: accepted, not applied
            else break;
        }
        auto starValue = [&]() -> std::optional<int> {
            const detail::Arg* a = takeArg();
            if (!a || !isIntegerArg(*a)) return std::nullopt;
            long long v = a->kind == detail::ArgKind::Signed ? a->i
                                                             : static_cast<long long>(std::min<std::uint64_t>(a->u, kMaxWidth));
            return static_cast<int>(std::clamp<long long>(v, -kMaxWidth, kMaxWidth));
        };
        if (i < n && fmt[i] == '*') {
            ++i;
            if (auto w = starValue()) {
                if (*w < 0) {
                    d.minus = true;
                    d.width = -*w;
                } else {
                    d.width = *w;
                }
            }
        } else {
            while (i < n && fmt[i] >= '0' && fmt[i] <= '9') d.width = clampAdd(std::max(d.width, 0), fmt[i++], kMaxWidth);
        }
        if (i < n && fmt[i] == '.') {
            ++i;
            if (i < n && fmt[i] == '*') {
                ++i;
                if (auto p = starValue()) d.precision = *p < 0 ? -1 : *p; // negative: as if none, like printf
            } else {
                d.precision = 0;
                while (i < n && fmt[i] >= '0' && fmt[i] <= '9') d.precision = clampAdd(d.precision, fmt[i++], kMaxPrecision);
            }
        }
        d.width = std::min(d.width, kMaxWidth);
        d.precision = std::min(d.precision, kMaxPrecision);

        if (i < n && fmt[i] == 'h') {
            ++i;
            d.lengthBytes = 2;
            if (i < n && fmt[i] == 'h') ++i, d.lengthBytes = 1;
        } else if (i < n && fmt[i] == 'l') {
            ++i;
            if (i < n && fmt[i] == 'l') ++i;
        } else if (i < n && (fmt[i] == 'j' || fmt[i] == 'z' || fmt[i] == 't' || fmt[i] == 'L' || fmt[i] == 'q')) {
            ++i;
        }

        if (i >= n) {
            verbatim();
            break;
        }
        d.conversion = fmt[i++];
        if (d.conversion == '%') {
            out.append('%');
            continue;
        }
        if (!isConversion(d.conversion)) {
            // Unknown conversions (and %n, which never writes) print as written.
            verbatim();
            continue;
        }

        const detail::Arg* a = takeArg();
        if (!a) {
            out.append(kMissing);
            continue;
        }
        const bool textual = a->kind == detail::ArgKind::String || a->kind == detail::ArgKind::Object;
        const bool isPrivate = d.isPrivate || (!d.isPublic && textual);
        if (isPrivate && !showPrivate) {
            out.append(kPrivate);
            continue;
        }
        if (d.formatter) {
            try {
                std::string text = (*d.formatter)(formatterValue(*a, d));
                appendPadded(out, d, text, false);
                continue;
            } catch (...) {
                // A broken formatter must not lose the value: fall through to the plain one.
            }
        }
        appendValue(out, d, *a);
    }
}

// The usual message in a few instructions: text, %%, and %d %i %u %x or
// %s with no flags, width, precision or length, no annotation or exactly
// {public} or {private}, each given the kind of argument it names (a number,
// or a string that needs no conversion). Stops at the first directive it
// does not take, leaving `i` at its '%' and `nextArg` at the argument it
// would take, and returns false; formatInto goes on from there, giving what
// it would have given for the part already made.
bool formatPlain(Output& out, std::string_view fmt, std::span<const detail::Arg> args, bool showPrivate,
                 std::size_t& i, std::size_t& nextArg) {
    const std::size_t n = fmt.size();
    while (i < n && !out.cut()) {
        if (fmt[i] != '%') {
            i = appendText(out, fmt, i);
            continue;
        }
        std::size_t at = i + 1;
        bool isPublic = false, isPrivate = false;
        if (at < n && fmt[at] == '{') {
            const std::string_view rest = fmt.substr(at);
            if (rest.starts_with("{public}")) {
                isPublic = true;
                at += 8;
            } else if (rest.starts_with("{private}")) {
                isPrivate = true;
                at += 9;
            } else {
                return false;
            }
        }
        if (at >= n) return false;
        const char conv = fmt[at++];
        if (conv == '%' && !isPublic && !isPrivate) {
            out.append('%');
            i = at;
            continue;
        }
        if (nextArg >= args.size()) return false;
        const detail::Arg& a = args[nextArg];
        const bool integer = isIntegerArg(a);
        if (conv == 's') {
            if (a.kind != detail::ArgKind::String || a.describe) return false;
        } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x') {
            if (!integer) return false;
        } else {
            return false;
        }
        i = at;
        ++nextArg;
        if ((isPrivate || (!isPublic && !integer)) && !showPrivate) {
            out.append(kPrivate);
            continue;
        }
        if (!integer) {
            out.append(a.text);
            continue;
        }
        const Directive d; // no length modifier: the argument's own size, promoted
        if (conv == 'd' || conv == 'i')
            appendPlainInteger(out, static_cast<long long>(integerBits(a, d, true)), 10, false);
        else
            appendPlainInteger(out, static_cast<unsigned long long>(integerBits(a, d, false)), conv == 'x' ? 16 : 10,
                               false);
    }
    return true;
}

} // namespace

void registerFormatter(std::string name, Formatter fn) {
    auto& r = formatters();
    auto shared = fn ? std::make_shared<const Formatter>(std::move(fn)) : nullptr;
    std::unique_lock lock(r.mutex);
    if (shared) r.byName[std::move(name)] = std::move(shared);
    else r.byName.erase(name);
}

void unregisterFormatter(std::string_view name) {
    auto& r = formatters();
    std::unique_lock lock(r.mutex);
    auto it = r.byName.find(name);
    if (it != r.byName.end()) r.byName.erase(it);
}

namespace detail {

void formatArgsInto(std::string& message, std::string_view fmt, std::span<const Arg> args, bool showPrivate) {
    // Room for the format's own text and a few values, so that the usual
    // message is made without growing.
    Output out(message, fmt.size() + 64);
    try {
        std::size_t i = 0, nextArg = 0;
        if (!formatPlain(out, fmt, args, showPrivate, i, nextArg)) formatInto(out, fmt, args, showPrivate, i, nextArg);
    } catch (...) {
        // Out of memory mid-message: keep what was made.
    }
    out.finish();
}

std::string formatArgs(std::string_view fmt, std::span<const Arg> args, bool showPrivate) {
    std::string message;
    formatArgsInto(message, fmt, args, showPrivate);
    return message;
}

} // namespace detail
} // namespace tessel::log
