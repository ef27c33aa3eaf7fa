// Logging: subsystem/category handles, levels, printf-like messages with
// privacy annotations, one log file per process under TESSEL_ROOT, and the
// state-dump hook that gathers registered sections on request.
//
//   static const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Core");
//   kLog.info("%{public}s joined with status %{bluetooth:ZB_STATUS}u", name, status);
//
// Nothing here throws; a bad format or argument prints something and goes on.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tessel::log {

// Ordered by severity; the per-process minimum level filters the lower ones.
// `Default` is the level of `Logger::notice`.
enum class Level : std::uint8_t { Debug = 0, Info = 1, Default = 2, Error = 3, Fault = 4 };

// "Debug", "Info", "Default", "Error", "Fault".
const char* levelName(Level level);

// ---- Settings of this process ----------------------------------------------
// Read from the environment and the file system on first use, and again by
// reloadSettings(), which replaces whatever the setters below chose:
//   TESSEL_LOG_LEVEL=debug|info|default|error|fault  minimum level (default: info)
//   TESSEL_LOG_PRIVATE=1                              show private values
//   <TESSEL_ROOT>/Library/Preferences/Logging/EnablePrivateData  (exists) ditto
//   TESSEL_LOG_STDERR=1                               mirror lines to stderr
void setMinimumLevel(Level level);
Level minimumLevel();
bool isEnabled(Level level);

void setShowPrivateValues(bool show);
bool showPrivateValues();

void setMirrorToStderr(bool mirror);
bool mirrorToStderr();

// Re-reads the settings above and reopens the log file on the next line.
void reloadSettings();

// <TESSEL_ROOT>/var/log/<process name>.log. When it cannot be opened, lines
// go to standard error instead.
std::filesystem::path logFilePath();

// The log file's size bound: once it holds kMaxFileBytes it is renamed to
// "<name>.log.1" (an older ".1" to ".2", and so on) and a fresh file is
// started; kKeptFiles older files are kept, the oldest is dropped. A process
// looks at the size after every kRotationCheckBytes it writes, so a file may
// pass the bound by that much (and a line) per process writing to it.
inline constexpr std::uint64_t kMaxFileBytes = 16ull * 1024 * 1024;
inline constexpr int kKeptFiles = 3;
inline constexpr std::uint64_t kRotationCheckBytes = 64 * 1024;

// Longer messages are cut (at a UTF-8 character boundary) and end in "…".
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024;

// ---- Formatters -------------------------------------------------------------
// `%{bluetooth:ZB_STATUS}u` passes the argument to the formatter registered
// under that name. Integers arrive as int64 for %d/%i and uint64 for the other
// integer conversions, floating point as double, strings and %@ objects as
// their text, pointers as uint64. Privacy still applies to what it returns.
// An unknown name, or a formatter that throws, prints the plain value.
using FormatterValue = std::variant<std::int64_t, std::uint64_t, double, std::string>;
using Formatter = std::function<std::string(const FormatterValue&)>;

// Registering a name again replaces its formatter.
void registerFormatter(std::string name, Formatter fn);
void unregisterFormatter(std::string_view name);

// ---- Arguments --------------------------------------------------------------
// Anything with a const description() member returning something a
// std::string can be made from; %@ prints it.
template <class T>
concept Describable = requires(const T& v) { v.description(); } &&
                      std::constructible_from<std::string, decltype(std::declval<const T&>().description())>;

// Raw and smart pointers (or any handle with `*` and a truth test) to such.
template <class P>
concept DescribablePointer =
    !Describable<P> && requires(const P& p) {
        static_cast<bool>(p);
        *p;
    } && Describable<std::remove_cvref_t<decltype(*std::declval<const P&>())>>;

namespace detail {

struct Names;

enum class ArgKind : std::uint8_t { Signed, Unsigned, Float, String, Object, Pointer };

// One argument, erased to what the formatter needs. Refers to the caller's
// value, so it lives only for the duration of the call.
struct Arg {
    ArgKind kind = ArgKind::Pointer;
    std::uint8_t size = 0; // bytes of an integer argument, for printf's conversions
    bool isChar = false;   // a `char`: shown as a character where no number is asked for
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    const void* p = nullptr;                       // pointer value, object, or value to convert
    std::string_view text;                         // String without `describe`
    std::string (*describe)(const void*) = nullptr; // Object, or a String converted on demand
};

template <class R>
std::string descriptionText(R&& r) {
    if constexpr (std::is_convertible_v<R, const char*>) {
        const char* s = r;
        return s ? std::string(s) : std::string("(null)");
    } else {
        return std::string(std::forward<R>(r));
    }
}

template <class T>
std::string describeObject(const void* p) {
    return descriptionText(static_cast<const T*>(p)->description());
}

template <class T>
std::string convertToString(const void* p) {
    return std::string(*static_cast<const T*>(p));
}

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class T>
Arg makeArg(const T& v) {
    using U = std::remove_cvref_t<T>;
    Arg a;
    if constexpr (std::is_same_v<U, bool>) {
        a.kind = ArgKind::Unsigned;
        a.size = 1;
        a.u = v ? 1 : 0;
    } else if constexpr (std::is_integral_v<U>) {
        a.size = sizeof(U);
        a.isChar = std::is_same_v<U, char>;
        if constexpr (std::is_signed_v<U>) {
            a.kind = ArgKind::Signed;
            a.i = static_cast<std::int64_t>(v);
        } else {
            a.kind = ArgKind::Unsigned;
            a.u = static_cast<std::uint64_t>(v);
        }
    } else if constexpr (std::is_enum_v<U>) {
        return makeArg(static_cast<std::underlying_type_t<U>>(v));
    } else if constexpr (std::is_floating_point_v<U>) {
        a.kind = ArgKind::Float;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        a.kind = ArgKind::Pointer;
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
        // A char buffer need not be terminated; never read past its end.
        a.kind = ArgKind::String;
        a.text = std::string_view(v, ::strnlen(v, std::extent_v<U>));
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        a.kind = ArgKind::String;
        a.text = v ? std::string_view(v) : std::string_view("(null)");
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
        a.kind = ArgKind::String;
        a.text = std::string_view(v);
    } else if constexpr (Describable<U>) {
        a.kind = ArgKind::Object;
        a.p = std::addressof(v);
        a.describe = &describeObject<U>;
    } else if constexpr (DescribablePointer<U>) {
        using Target = std::remove_cvref_t<decltype(*v)>;
        a.kind = ArgKind::Object;
        a.p = v ? static_cast<const void*>(std::addressof(*v)) : nullptr;
        a.describe = &describeObject<Target>;
    } else if constexpr (std::is_pointer_v<U>) {
        a.kind = ArgKind::Pointer;
        a.p = reinterpret_cast<const void*>(v);
    } else if constexpr (requires { { v.get() } -> std::convertible_to<const volatile void*>; }) {
        a.kind = ArgKind::Pointer;
        a.p = const_cast<const void*>(static_cast<const volatile void*>(v.get()));
    } else if constexpr (std::is_convertible_v<const U&, std::string>) {
        a.kind = ArgKind::String;
        a.p = std::addressof(v);
        a.describe = &convertToString<U>;
    } else {
        static_assert(kAlwaysFalse<U>,
                      "tessel::log cannot format this argument type: pass a number, a string, a pointer, "
                      "or a value with a const description() member");
    }
    return a;
}

// Formats `fmt` with `args`; private values are redacted unless `showPrivate`.
std::string formatArgs(std::string_view fmt, std::span<const Arg> args, bool showPrivate);

// Formats and writes one line; never throws.
void emit(const Names* names, Level level, std::string_view fmt, std::span<const Arg> args) noexcept;

} // namespace detail

// The message a Logger would write, with the current privacy setting.
template <class... A>
std::string format(std::string_view fmt, const A&... args) {
    const std::array<detail::Arg, sizeof...(A)> argv{detail::makeArg(args)...};
    return detail::formatArgs(fmt, argv, showPrivateValues());
}

// ---- Handles ----------------------------------------------------------------
// A subsystem ("com.corvex.bluetooth") and a category ("Server.Core"). Names
// are interned, so a handle is one pointer: copy it freely. The default handle
// is subsystem "default", category "default".
class Logger {
public:
    Logger();
    Logger(std::string_view subsystem, std::string_view category);

    const std::string& subsystem() const;
    const std::string& category() const;

    bool enabled(Level level) const { return isEnabled(level); }

    template <class... A>
    void log(Level level, std::string_view fmt, const A&... args) const {
        if (!isEnabled(level)) return;
        const std::array<detail::Arg, sizeof...(A)> argv{detail::makeArg(args)...};
        detail::emit(names_, level, fmt, argv);
    }

    template <class... A>
    void debug(std::string_view fmt, const A&... args) const { log(Level::Debug, fmt, args...); }
    template <class... A>
    void info(std::string_view fmt, const A&... args) const { log(Level::Info, fmt, args...); }
    // The default level.
    template <class... A>
    void notice(std::string_view fmt, const A&... args) const { log(Level::Default, fmt, args...); }
    template <class... A>
    void error(std::string_view fmt, const A&... args) const { log(Level::Error, fmt, args...); }
    template <class... A>
    void fault(std::string_view fmt, const A&... args) const { log(Level::Fault, fmt, args...); }

    friend bool operator==(const Logger& a, const Logger& b) { return a.names_ == b.names_; }

private:
    const detail::Names* names_;
};

using Handle = Logger;

const Logger& defaultLogger();

// ---- Activities ---------------------------------------------------------------
// A named span of work. Making one gives it a process-unique id and writes
// "Activity <id> begins: <name>"; while it is current on a thread (a Scope),
// every line the thread writes carries "activity:<id>" after its names.
// Work handed to another queue or thread takes the current activity along
// with carry(), so its lines carry the same id.
class Activity {
public:
    explicit Activity(std::string_view name);

    std::uint64_t id() const { return id_; }
    const std::string& name() const { return name_; }

    // The id current on this thread; 0 outside every activity.
    static std::uint64_t currentId();

    // Makes an activity current on this thread until it goes; the one
    // before comes back then.
    class Scope {
    public:
        explicit Scope(const Activity& activity) : Scope(activity.id()) {}
        explicit Scope(std::uint64_t id);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::uint64_t previous_;
    };

    // `work` run later under the activity current now.
    template <class F>
    static auto carry(F work) {
        return [id = currentId(), work = std::move(work)]() mutable {
            Scope scope(id);
            work();
        };
    }

private:
    std::uint64_t id_;
    std::string name_;
};

// ---- State dump -------------------------------------------------------------
// Components register named sections; a dump calls every handler, in
// registration order, on the thread that asks for the dump. A handler may
// register or unregister handlers (its own too); ones registered during a
// dump join the next one. unregisterStateHandler() waits for the handler if
// another thread is running it, so after it returns the handler is not
// running and will not run again.
using StateHandlerToken = std::uint64_t; // 0 is never a valid token
using StateHandler = std::function<std::string()>;

StateHandlerToken registerStateHandler(std::string title, StateHandler fn);
void unregisterStateHandler(StateHandlerToken token);

// Every section: "=== <title> ===" and its text. A handler that throws is
// reported as "=== <title> === FAILED" with the reason.
std::string collectStateDump();

// Writes collectStateDump() into the log (Default level whatever the minimum
// level, one line per text line, each "StateDump <line>") and into
// <TESSEL_ROOT>/var/log/statedump/<process>-<pid>.txt (replaced whole).
// Returns that file's path, or an empty path when it could not be written.
std::filesystem::path writeStateDump();

// Makes `signo` request a dump, written by a background thread of this
// library (which blocks every signal itself). Returns false when the signal
// cannot be handled. A forked child must install it again.
bool installStateDumpSignal(int signo);

// Asks the background thread for a dump, as the signal does.
void requestStateDump();

} // namespace tessel::log
