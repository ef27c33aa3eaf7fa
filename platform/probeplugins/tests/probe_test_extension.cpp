// An extension for the host's tests: its parameter "behave" says how it
// answers ("items", "sleep", "exit", "garbage", "linger": its answer
// closed, it stays); without parameters it
// lists one item.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/probeplugins/gnd_extension_main.h"

namespace {

using tessel::probe::ProbeAttachmentItem;
namespace prim = tessel::prim;

// Plays one scripted behaviour per run. Branches that call _exit do not return to the extension
// main, so it encodes nothing for them; the other paths return items for it to write.
class TestExtension final : public tessel::probe::ProbeExtensionProvider {
public:
    TestExtension() { setLoggingConsent("Logs hold what you did."); }
    std::vector<ProbeAttachmentItem> attachmentList() override {
        return {ProbeAttachmentItem::attachmentWithPathWithDisplayNameModificationDateAndFilesize("/list/one", "one",
                                                                                               nullptr, nullptr)};
    }
    std::vector<ProbeAttachmentItem> attachmentsForParameters(const prim::Ref<prim::Dictionary>& parameters) override {
        // A missing or unknown value matches no branch and reaches the two items at the end, so a
        // run with empty input answers "a.log" and "b".
        const std::string behave = parameters->getString("behave").value_or("");
        // This branch does not exit: after 30 s it would answer normally, so only the host's time
        // limit makes the case fail.
        if (behave == "sleep") std::this_thread::sleep_for(std::chrono::seconds(30));
        if (behave == "exit") ::_exit(3);
        if (behave == "linger") {
            ::close(STDOUT_FILENO);
            // The reader of the closed output sees the end of the answer while the process lives
            // on, so the host has to bound its wait for the exit as well.
            std::this_thread::sleep_for(std::chrono::seconds(30));
            ::_exit(0);
        }
        if (behave == "garbage") {
            (void)!::write(STDOUT_FILENO, "garbage", 7);
            ::_exit(0);
        }
        auto made = ProbeAttachmentItem::attachmentWithPathWithDisplayNameModificationDateAndFilesize("/logs/b", "b",
                                                                                                    nullptr, nullptr);
        made.setDeleteOnAttach(true);
        return {ProbeAttachmentItem::attachmentWithPathWithDisplayNameModificationDateAndFilesize(
                    "/logs/a.log", "a.log", prim::date(10), prim::num(7)),
                made};
    }
};

} // namespace

int main(int argc, char** argv) {
    return tessel::probe::GndExtensionMain(argc, argv, [] { return std::make_unique<TestExtension>(); });
}
