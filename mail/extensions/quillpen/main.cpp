// Quillpen: the process in which the remote view service runs the mail
// compose sheet other applications present. It has no compose logic of its
// own; the hosted controller is Quillon's.
#include "mail/extensions/quillpen/compose_remote_service.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/log/log.h"

int main(int argc, char** argv) {
    tessel::gnd::GndBundle::setMainBundleName("Quillpen");
    tessel::quillon::QuillpenRegisterHostedControllerClass();
    int status = 0;
    {
        // The scope the application's objects live in; they are gone when
        // the exit is logged.
        status = tessel::tvs::TVSApplicationMain(argc, argv, nullptr, nullptr);
        static const tessel::log::Logger general("com.corvex.mail", "General");
        general.info("#CompositionServices Quillpen exiting...");
    }
    return status;
}
