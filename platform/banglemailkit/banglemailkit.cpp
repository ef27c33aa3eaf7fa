#include "platform/banglemailkit/banglemailkit.h"

#include <atomic>

namespace tessel::banglemailkit {

namespace {
std::atomic<bool>& available() {
    static std::atomic<bool> a{true};
    return a;
}
} // namespace

bool BGMKFramework::load() { return available().load(); }

void BGMKFramework::setAvailableForTesting(bool a) { available() = a; }

} // namespace tessel::banglemailkit
