/*
 * Turns the arguments after the program's name into one Command, or into a UsageError that says
 * what was wrong. parseCommandLine picks a branch by the first argument, and the ids and counts in
 * it are converted by number; the two event commands share eventIDs for their list and its range.
 * Parsing stops at the first bad argument, so a caller gets a whole command or one message, never
 * a partly filled command.
 */
#include "wifi/diagd/client/tools/brisancetool_args.h"

#include <charconv>

namespace tessel::brisance::tool {

// The parser does not read this text, so a new command, option or id range must be entered here by
// hand as well.
const char* const kUsage =
    "usage: brisancetool monitor [--count N] ID...   subscribe to event ids (1 to 35) and print events\n"
    "       brisancetool unsubscribe ID...           unsubscribe from event ids\n"
    "       brisancetool status                      print the current Wi-Fi status\n"
    "       brisancetool cancel UUID                 cancel the request with that UUID\n"
    "       brisancetool diagnostics [ID...]         run the diagnostics tests (none given: the default tests)\n"
    "       brisancetool logs [--compress] ID...     collect the log items (presets 54, 55, 56, 59, 60 among them)\n"
    "       brisancetool help                        this text\n";

namespace {

// A whole decimal number, nothing before or after it.
template <typename T>
std::optional<T> number(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use: "12x" converts to 12 with ptr at the
    // x, and only the comparison with end refuses it. A value too large for T is refused through
    // ec.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Event ids: at least one, each a number in 1 to 35.
std::variant<std::vector<int64_t>, UsageError> eventIDs(const std::vector<std::string>& args, size_t from,
                                                        const std::string& command) {
    if (from >= args.size()) return UsageError{command + ": no event id given"};
    std::vector<int64_t> ids;
    for (size_t i = from; i < args.size(); ++i) {
        auto id = number<int64_t>(args[i]);
        if (!id) return UsageError{command + ": \"" + args[i] + "\" is not an event id"};
        // "-3" and "36" are numbers and are refused here, while a number too large for int64_t
        // already got the message above. The range in the message is plain text and does not
        // follow the two constants.
        if (*id < kFirstEventID || *id > kLastEventID)
            return UsageError{command + ": event id " + args[i] + " is outside 1 to 35"};
        ids.push_back(*id);
    }
    return ids;
}

} // namespace

std::variant<Command, UsageError> parseCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError{"no command given"};
    const std::string& command = args[0];
    if (command == "help" || command == "-h" || command == "--help") {
        if (args.size() > 1) return UsageError{"help takes no arguments"};
        return Command{Help{}};
    }
    if (command == "monitor") {
        Monitor m;
        size_t from = 1;
        // The option counts only directly after the command. "monitor --count 3 5 7" leaves `from`
        // at 3, so the ids are 5 and 7; in "monitor 5 --count 3" the option is taken for an event
        // id and refused.
        if (from < args.size() && args[from] == "--count") {
            if (from + 1 >= args.size()) return UsageError{"monitor: --count needs a number"};
            auto n = number<uint64_t>(args[from + 1]);
            if (!n || *n == 0)
                return UsageError{"monitor: --count needs a positive number, not \"" + args[from + 1] + "\""};
            m.count = *n;
            from += 2;
        }
        auto ids = eventIDs(args, from, command);
        if (auto* e = std::get_if<UsageError>(&ids)) return *e;
        m.eventIDs = std::get<std::vector<int64_t>>(std::move(ids));
        return Command{std::move(m)};
    }
    if (command == "unsubscribe") {
        auto ids = eventIDs(args, 1, command);
        if (auto* e = std::get_if<UsageError>(&ids)) return *e;
        return Command{Unsubscribe{std::get<std::vector<int64_t>>(std::move(ids))}};
    }
    if (command == "status") {
        if (args.size() > 1) return UsageError{"status takes no arguments"};
        return Command{Status{}};
    }
    if (command == "cancel") {
        if (args.size() != 2) return UsageError{"cancel needs exactly one UUID"};
        auto uuid = prim::UUID::parse(args[1]);
        if (!uuid) return UsageError{"cancel: \"" + args[1] + "\" is not a UUID"};
        return Command{Cancel{std::move(uuid)}};
    }
    if (command == "diagnostics") {
        Diagnostics d;
        if (args.size() > 1) {
            // The list is set only when ids were given, so an unset testIDs means the default
            // tests and a set one is never empty.
            d.testIDs.emplace();
            for (size_t i = 1; i < args.size(); ++i) {
                auto id = number<int64_t>(args[i]);
                if (!id || *id < 0) return UsageError{"diagnostics: \"" + args[i] + "\" is not a test id"};
                d.testIDs->push_back(*id);
            }
        }
        return Command{std::move(d)};
    }
    if (command == "logs") {
        Logs l;
        size_t from = 1;
        if (from < args.size() && args[from] == "--compress") {
            l.compress = true;
            ++from;
        }
        if (from >= args.size()) return UsageError{"logs: no log item id given"};
        for (size_t i = from; i < args.size(); ++i) {
            auto id = number<int64_t>(args[i]);
            if (!id || *id < 0) return UsageError{"logs: \"" + args[i] + "\" is not a log item id"};
            l.itemIDs.push_back(*id);
        }
        return Command{std::move(l)};
    }
    return UsageError{"unknown command \"" + command + "\""};
}

} // namespace tessel::brisance::tool
