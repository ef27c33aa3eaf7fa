// A process for the entitlement tests to look at: it says it is running,
// then waits until its standard input closes.
#include <unistd.h>

int main() {
    char c = '.';
    if (::write(STDOUT_FILENO, &c, 1) != 1) return 1;
    while (::read(STDIN_FILENO, &c, 1) > 0) {}
    return 0;
}
