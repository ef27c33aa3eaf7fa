// The command language: the line executor that every way of feeding lines
// ends in, the command table, command files, the prompt and the simple
// commands.
#include <editline/readline.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/tool/chipwright.h"
#include "bluetooth/tool/chipwright_options.h"

namespace chipwright {

bool chipwright_interactive_flag = false;
bool chipwright_service_flag = false;

namespace {
constexpr int kMaxWords = 256;
constexpr size_t kFileLineBuffer = 1024;
} // namespace

const chipwright_command_entry chipwright_command_table[] = {
    {"?", "Print out all commands and some help.", chipwright_command_help},
    {"autobaud", "Run automatic baud rate on the selected device.", chipwright_command_autobaud},
    {"device", "Select the device to communicate over.", chipwright_command_device},
    {"hci", "Send an HCI command to the Bluetooth device.", chipwright_command_hci},
    {"qmx", "QMX specific operations.", chipwright_command_qmx},
    {"bcm", "Broadcom specific operations.", chipwright_command_bcm},
    {"msleep", "Sleep the caller for the given number of milliseconds", chipwright_command_msleep},
    {"spam", "Spam data to the UART", chipwright_command_spam},
    {"if", "if <test> ? a : b", chipwright_command_if},
    {"true", "true", chipwright_command_true},
    {"false", "false", chipwright_command_false},
    {"echo", "echo", chipwright_command_echo},
    {"power", "Power on/off the Bluetooth device.", chipwright_command_power},
    {"reset", "Reset on/off/pulse the Bluetooth device.", chipwright_command_reset},
    {"wake", "Wake on/off/pulse the Bluetooth device.", chipwright_command_wake},
    {nullptr, nullptr, nullptr},
};

namespace {

const chipwright_command_entry* findCommand(const char* name) {
    for (const chipwright_command_entry* e = chipwright_command_table; e->name; ++e)
        if (std::strcmp(e->name, name) == 0) return e;
    return nullptr;
}

} // namespace

void reset_option_parser() {
    // glibc's full reset of its scanner (the index set back to 1 as well).
    optind = 0;
}

int chipwright_getopt(int argc, char** argv, const char* options) {
    // Scanning stops at the first word that is not an option, as the
    // platform's getopt does; glibc would permute the words otherwise.
    std::string posix = std::string("+") + options;
    return getopt(argc, argv, posix.c_str());
}

int chipwright_split_line(char* line, char** words) {
    int count = 0;
    for (char* p = line; *p;) {
        while (*p == ' ' || *p == '\t') *p++ = '\0';
        if (!*p) break;
        if (count == kMaxWords) return -1;
        words[count++] = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    words[count] = nullptr;
    return count;
}

int chipwright_execute_line(const char* line, char** output) {
    // The executor splits its own copy in place.
    char* copy = ::strdup(line ? line : "");
    if (!copy) {
        std::fputs("Unable to allocate memory!  Abort! Abort!\n", stderr);
        return 2;
    }
    char* words[kMaxWords + 1];
    const int count = chipwright_split_line(copy, words);
    if (count < 0) {
        std::fputs("Too many arguments.\n", stderr);
        std::free(copy);
        return 1;
    }
    if (count == 0 || words[0][0] == '#') {
        std::free(copy);
        return 0;
    }
    if (chipwright_interactive_flag) add_history(line);
    int result = 0;
    if (const chipwright_command_entry* e = findCommand(words[0])) {
        reset_option_parser();
        result = e->handler(count, words, output);
        if (result != 0) std::fprintf(stderr, "%s returned %d\n", e->name, result);
    } else if (std::strcmp(words[0], "quit") == 0 || std::strcmp(words[0], "exit") == 0) {
        chipwright_quit();
    } else {
        std::fprintf(stderr, "%s - unknown command.\n", words[0]);
    }
    std::free(copy);
    return result;
}

int chipwright_run_file(const char* path, int* failures) {
    FILE* f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "Unable to open file %s.\n", path);
        return kResultCannotOpen;
    }
    std::fprintf(stderr, "Running %s.\n", path);
    char buffer[kFileLineBuffer];
    while (std::fgets(buffer, sizeof buffer, f)) {
        size_t n = std::strlen(buffer);
        if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
        if (chipwright_execute_line(buffer, nullptr) != 0 && failures) ++*failures;
    }
    std::fclose(f);
    return 0;
}

void chipwright_quit() {
    wake_release();
    if (chipwright_device.is_open && chipwright_device.close) chipwright_device.close(chipwright_device.handle);
    if (!chipwright_service_flag) std::exit(0);
}

void chipwright_interactive() {
    chipwright_device_reset("<NONE>");
    rl_readline_name = "Chipwright";
    chipwright_interactive_flag = true;
    std::printf("\nWelcome to Chipwright... Rev 6.0\n\n");
    if (const char* chip = std::getenv("BT_CHIP"); chip && std::strcmp(chip, "QMX BT") == 0)
        chipwright_execute_line("qmx -V", nullptr);
    while (char* line = readline("chipwright-> ")) {
        if (*line) chipwright_execute_line(line, nullptr);
        std::free(line);
    }
    chipwright_quit();
    std::exit(0);
}

int chipwright_run_command_words(int argc, char** argv, char** output) {
    if (argc <= 0) return 1;
    const chipwright_command_entry* e =
        std::strcmp(argv[0], "?") == 0 ? &chipwright_command_table[0] : findCommand(argv[0]);
    if (!e) return 1;
    return e->handler(argc, argv, output);
}

// ---- simple commands ----

int chipwright_command_help(int, char**, char**) {
    std::fputs("Chipwright Help\n", stderr);
    for (const chipwright_command_entry* e = chipwright_command_table; e->name; ++e)
        std::fprintf(stderr, "  %-16s : %s\n", e->name, e->help);
    std::fputs("Give any commands '-h' for more details.\n", stderr);
    return 0;
}

int chipwright_command_msleep(int argc, char** argv, char**) {
    if (argc != 2) {
        std::fputs("usage: msleep <msec>\n", stderr);
        return 1;
    }
    const uint32_t ms = uint32_t(std::strtoul(argv[1], nullptr, 0));
    // The microsecond count is kept in 32 bits, as the line has always had it.
    if (ms != 0) ::usleep(uint32_t(ms * 1000u));
    return 0;
}

int chipwright_command_spam(int, char**, char**) {
    if (!chipwright_device.is_open || !chipwright_device.spam) {
        std::fputs("Device not open yet, use 'device' to open it.\n", stderr);
        return kResultCannotOpen;
    }
    chipwright_device.spam(chipwright_device.handle);
    return 0;
}

int chipwright_command_true(int, char**, char**) { return 0; }
int chipwright_command_false(int, char**, char**) { return 1; }

int chipwright_command_echo(int argc, char** argv, char** output) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        std::fprintf(stderr, " %s", argv[i]);
        text += argv[i];
        text += ' ';
    }
    std::fputc('\n', stderr);
    if (output && !text.empty()) {
        std::free(*output);
        *output = ::strdup(text.c_str());
    }
    return 0;
}

int chipwright_command_if(int argc, char** argv, char** output) {
    if (argc < 6) {
        std::fputs("usage: if <test> ? a : b", stderr);
        return 1;
    }
    int question = -1;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "?") == 0) {
            question = i;
            break;
        }
    // Without a "?" there is no test to tell the parts apart.
    if (question < 0) {
        std::fputs("usage: if <test> ? a : b", stderr);
        return 1;
    }
    int colon = argc;
    for (int i = question + 1; i < argc; ++i)
        if (std::strcmp(argv[i], ":") == 0) {
            colon = i;
            break;
        }
    const int test = chipwright_run_command_words(question - 1, argv + 1, nullptr);
    if (test != 0) {
        const int n = colon - question - 1;
        return n > 0 ? chipwright_run_command_words(n, argv + question + 1, output) : 1;
    }
    const int n = colon < argc ? argc - colon - 1 : 0;
    return n > 0 ? chipwright_run_command_words(n, argv + colon + 1, output) : 0;
}

} // namespace chipwright
