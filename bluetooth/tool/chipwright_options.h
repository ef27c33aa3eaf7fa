// Option scanning of the command handlers: the platform's getopt, reset
// before each command.
#pragma once

namespace chipwright {

// Resets the scanner so that the next call starts at word 1.
void reset_option_parser();
// getopt that stops at the first word that is not an option.
int chipwright_getopt(int argc, char** argv, const char* options);

} // namespace chipwright
