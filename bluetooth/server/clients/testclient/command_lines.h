// The command loop and output of the test programs: commands come as
// arguments, then as lines of a file (a FIFO a test writes) or of standard
// input; output goes out one whole line at a time, whichever thread
// writes it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::leclient {

void printLine(const std::string& line);
// Runs `act` holding the output, then prints `line` when it returned true:
// whatever other threads print of what `act` set off (an answer that came
// back at once) comes after `line`. `act` must not print.
bool printLineAfter(const std::function<bool()>& act, const std::string& line);

// The next blank-separated word of `rest`, taken off it.
std::string_view nextWord(std::string_view& rest);

enum class CommandResult { Ok, Failed, Quit };

// Runs each of `commands`, then each line of `input` (standard input when
// `input` is empty and there are no commands), until one answers Quit or
// the lines end. Blank lines and lines starting with '#' are skipped.
// False when a command failed or `input` cannot be read.
bool runCommands(const std::vector<std::string>& commands, const std::string& input,
                 const std::function<CommandResult(std::string_view)>& run);

} // namespace kelp::leclient
