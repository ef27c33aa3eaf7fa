#include "wifi/driverapi/tests/fake_driver_support.h"

#include <fcntl.h>
#include <unistd.h>

namespace corvex_test {

CorvexSession* makeSession(FakeDriver& driver, const char* name) {
    auto* session = new CorvexSession;
    // Any descriptor will do as the request handle: the fake answers.
    session->requestSocket = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    _setRequestTransport(session, &FakeDriver::transport, &driver);
    std::strncpy(session->interfaceName, name, sizeof(session->interfaceName) - 1);
    return session;
}

void destroySession(CorvexSession* session) { Corvex80211Close(session); }

std::vector<uint8_t> eventMessage(uint32_t event, const std::vector<uint8_t>& payload, const char* name) {
    std::vector<uint8_t> m(40);
    put32(m, 0, uint32_t(40 + payload.size()));
    put32(m, 4, 1);
    put32(m, 8, 6);
    put32(m, 12, 1);
    put32(m, 16, 7);
    put32(m, 20, event);
    std::strncpy(reinterpret_cast<char*>(m.data() + 24), name, 16);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

} // namespace corvex_test
