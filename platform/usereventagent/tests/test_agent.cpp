// An agent bundle for the host's tests: installing, it queues on its event
// queue the registration of the activity "test.agent", late (so that a host
// that did not wait for its queued work would say it is ready too soon).
// Each run of the activity appends "ran" to the file TEST_AGENT_MARK names.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/activityscheduler/activityscheduler.h"
#include "platform/usereventagent/usereventagent.h"

extern "C" __attribute__((visibility("default"))) void InstallAgent(tessel::usereventagent::EventModule* module) {
    namespace as = tessel::activityscheduler;
    auto queue = tessel::usereventagent::eventModuleQueue(module);
    if (!queue) return;
    queue->async([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        as::registerCheckInActivity("test.agent", [](const as::ActivityPtr& activity) {
            if (activity->state() != as::kStateRun) return;
            if (const char* mark = std::getenv("TEST_AGENT_MARK")) std::ofstream(mark, std::ofstream::app) << "ran\n";
        });
    });
}
