#include "bluetooth/server/clients/testclient/command_lines.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>

namespace kelp::leclient {
namespace {
std::mutex gOutput;

void writeLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

void printLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOutput);
    writeLine(line);
}

bool printLineAfter(const std::function<bool()>& act, const std::string& line) {
    std::lock_guard<std::mutex> lock(gOutput);
    if (!act()) return false;
    writeLine(line);
    return true;
}

std::string_view nextWord(std::string_view& rest) {
    const size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(" \t");
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

bool runCommands(const std::vector<std::string>& commands, const std::string& input,
                 const std::function<CommandResult(std::string_view)>& run) {
    bool ok = true;
    auto one = [&](std::string_view line) {
        std::string_view rest = line;
        const std::string_view first = nextWord(rest);
        if (first.empty() || first.front() == '#') return true;
        const CommandResult result = run(line);
        ok = ok && result != CommandResult::Failed;
        return result != CommandResult::Quit;
    };
    for (const auto& command : commands)
        if (!one(command)) return ok;
    if (input.empty() && !commands.empty()) return ok;
    std::ifstream file;
    if (!input.empty()) {
        file.open(input);
        if (!file) {
            printLine("error cannot read " + input);
            return false;
        }
    }
    std::istream& in = input.empty() ? std::cin : file;
    for (std::string line; std::getline(in, line);)
        if (!one(line)) break;
    return ok;
}

} // namespace kelp::leclient
