// The bundle's entries: the user-event agent host installs the agent, and
// activities may be registered through the same check-in logic.
#include "mail/plugins/quillwake/mf_mail_user_event_agent.h"
#include "platform/usereventagent/usereventagent.h"

using tessel::usereventagent::EventModule;

extern "C" __attribute__((visibility("default"))) void InstallAgent(EventModule* module) {
    tessel::quillwake::installAgent(tessel::usereventagent::eventModuleQueue(module));
}

extern "C" __attribute__((visibility("default"))) void _hopwire_register_activity(
    const char* identifier, tessel::quillwake::CriteriaBlock criteria, tessel::quillwake::RunBlock run) {
    if (!identifier) return;
    tessel::quillwake::registerActivity(identifier, std::move(criteria), std::move(run));
}
