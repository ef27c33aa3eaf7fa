// Quillsweep: the mail application's removal program, started on demand
// when the platform's removal client asks for it.
#include "mail/extensions/quillsweep/quillsweep_service.h"
#include "platform/log/log.h"

int main() {
    using namespace tessel;
    auto queue = dispatch::Queue::create("com.corvex.Quillsweep.listener");
    auto listener = hopwire::Listener::create(quillon::kQuillsweepServiceName, queue);
    if (!listener) {
        log::Logger("com.corvex.quillon", "Quillsweep").error("cannot listen on %{public}s", quillon::kQuillsweepServiceName);
        return 1;
    }
    listener->setEventHandler([](const hopwire::ListenerEvent& e) {
        if (e.connection) quillon::QuillsweepAcceptConnection(e.connection);
    });
    listener->resume();
    dispatch::runMain();
}
