// Writes the seed corpus of noticehub_provider_calls_fuzz into the
// directory given, from a run: a provider registers with a real hub, the
// user's side clears and acts, and every call the hub makes of the
// provider is written as the frame the provider received.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/hopwire/hopwire.h"
#include "platform/hopwire/wire.h"
#include "platform/noticehub/noticehub.h"
#include "platform/noticehub/provider_calls.h"
#include "platform/noticehub/wire.h"

using namespace tessel;
using namespace tessel::noticehub;
using namespace std::chrono_literals;

namespace {

// Records real hub traffic as seed files by playing both sides against a hub started under a
// scratch root. A raw connection registers as a provider, and its event handler writes each
// incoming call to a file before answering it through SeedProvider. Meanwhile main() acts as the
// user, listing, acting on and clearing the sample bulletins, so that the hub has reasons to call.
// The order matters: the root is set before the hub starts, and registration comes before the user
// calls that need bulletins.
NHBulletinRequest sample(const std::string& id) {
    NHBulletinRequest r;
    r.recordID = id;
    r.sectionID = "com.corvex.quillon";
    r.title = "Ada";
    r.subtitle = "Lunch";
    r.message = "Shall we?";
    r.date = Clock::now();
    r.setContextValue("com.corvex.quillon.messageReference", "x-message:" + id);
    NHAction read;
    read.identifier = "MFMailBulletinSwipeActionRead";
    read.appearance = NHAppearance{"Read", NHColor{1, 1, 1, 1}, NHColor{0, 0.4, 1, 1}, 0};
    r.setSupplementaryActionsForLayout({read}, kNHActionLayoutDefault);
    r.defaultAction = NHAction::launchAction("message:" + id);
    return r;
}

// Gives fixed, well-filled answers, so that later calls from the hub have bulletins, subsections
// and cleared info to carry.
class SeedProvider final : public NHRemoteDataProvider {
public:
    std::string sectionIdentifier() override { return "com.corvex.quillon"; }
    NHSectionParameters sectionParameters() override { return {}; }
    NHSectionInfo defaultSectionInfo() override {
        auto s = defaultSectionInfoForType(kNHSectionInfoTypeSection, "com.corvex.quillon");
        s.version = 1;
        return s;
    }
    std::vector<NHSubsectionInfo> defaultSubsectionInfos() override {
        auto s = defaultSubsectionInfo("account-1");
        s.pushSettings = 13;
        return {s};
    }
    std::optional<std::string> displayNameForSubsectionID(const std::string&) override { return "Work"; }
    bool migrateSectionInfoOldSectionInfo(NHSectionInfo&, const NHSectionInfo&) override { return false; }
    std::vector<NHBulletinRequest> bulletinsWithRequestParametersLastCleared(const NHBulletinRequestParameters&,
                                                                             const prim::Ref<prim::Dictionary>&) override {
        return {sample("1"), sample("2"), sample("3")};
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingAllBulletinsWithLastClearedInfo(const prim::Ref<prim::Dictionary>& last) override {
        auto info = next(last);
        info->set("MFMailBulletinLastAllClearedKey", prim::Date::now());
        return info;
    }
    prim::Ref<prim::Dictionary> clearedInfoForClearingBulletinsFromDateToDateLastClearedInfo(
        Clock::time_point from, Clock::time_point to, const prim::Ref<prim::Dictionary>& last) override {
        auto info = next(last);
        info->set("MFMailBulletinClearedDateRangesKey",
                  prim::array({prim::array({prim::Date::fromTimePoint(from), prim::Date::fromTimePoint(to)})}));
        return info;
    }
    prim::Ref<prim::Dictionary> clearedInfoForBulletinsLastClearedInfo(const std::vector<NHBulletinRequest>& bulletins,
                                                                       const prim::Ref<prim::Dictionary>& last) override {
        auto info = next(last);
        auto dismissed = prim::Array::make();
        // Matches the messageReference value that sample() puts in the context: record "2" gives
        // "x-message:2".
        for (const auto& b : bulletins) dismissed->append("x-message:" + b.recordID);
        info->set("MFMailDismissedBulletins", dismissed);
        return info;
    }
    void handleBulletinActionResponse(const NHActionResponse&) override {}

private:
    // Starts the next cleared info from the last, so that keys set by earlier clears carry over.
    // The copy leaves the dictionary passed in unchanged, and the first clear, with nothing stored
    // yet, begins with an empty one.
    static prim::Ref<prim::Dictionary> next(const prim::Ref<prim::Dictionary>& last) {
        auto info = last ? prim::cast<prim::Dictionary>(last->deepCopy()) : prim::Dictionary::make();
        info->set("MFMailBulletinClearedInfoVersion", 1);
        info->set("MFMailBulletinCutoffDates", prim::dict({{"imap://account-1/INBOX", prim::Date::now()}}));
        return info;
    }
};

} // namespace

// Returns 2 for wrong usage, 1 if the scratch directory cannot be made or a user step fails, and 0
// otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: noticehub_make_corpus DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // A writable array, since mkdtemp puts the real name in place of the X characters.
    char scratch[] = "/tmp/noticehub-corpus-XXXXXX";
    if (!::mkdtemp(scratch)) return 1;
    ::setenv("TESSEL_ROOT", scratch, 1);
    // Has to come before the first call that uses paths, so that the hub, its socket and its lock
    // file belong to the scratch root.
    paths::setRootForTesting(scratch);

    SeedProvider provider;
    std::mutex m;
    int written = 0;
    auto queue = dispatch::Queue::create("com.corvex.noticehub.corpus");
    // The hub starts on the first user call.
    (void)copyRegisteredProviders();
    // A plain connection instead of NHDataProviderConnection, because the handler needs the
    // message itself to write it out.
    auto c = hopwire::Connection::createWithSocket(net::connectSeqpacket(paths::runDir() / hubSocketName()), queue);
    c->setEventHandler([&](const hopwire::Ref<hopwire::Object>& event) {
        auto message = prim::cast<hopwire::Dictionary>(event);
        if (!message) return;
        hopwire::wire::Header header;
        // The header is made here, not taken from the received frame: every seed asks for a reply
        // and has serial 1.
        header.flags = hopwire::wire::kWantsReply;
        header.serial = 1;
        {
            std::lock_guard<std::mutex> lock(m);
            const char* method = message->getString(wire::kMethod);
            // The running number keeps repeated calls of one method apart and shows their order. A
            // first call without a method name would become "call-0".
            const auto name = std::string(method ? method : "call") + "-" + std::to_string(written++);
            hopwire::wire::writeFrameFile(dir / name, header, *message);
        }
        auto reply = message->createReply();
        // No handler is passed, so the request for updated cleared info made below is answered
        // without one.
        answerCall(provider, *message, nullptr, *reply);
        c->send(reply);
    });
    c->resume();
    // Waits for the reply, so the hub has dealt with the registration before the next message
    // relies on it.
    c->sendWithReplySync(hopwire::dict({{wire::kOp, wire::kOpRegister}, {wire::kService, "com.corvex.quillon.bulletindataprovider"}}), 15s);
    c->send(hopwire::dict({{wire::kOp, wire::kOpUpdateCleared}, {wire::kService, "com.corvex.quillon.bulletindataprovider"}}));

    // As the user.
    std::vector<ShownBulletin> shown;
    // The hub collects the bulletins from the provider on its own time, so the list is polled
    // until all three are there. The pauses add up to about 5 seconds at most, besides the time
    // the calls take.
    for (int i = 0; i < 500 && shown.size() < 3; ++i) {
        shown = copyShownBulletins();
        std::this_thread::sleep_for(10ms);
    }
    // Settings exist now: reloading them asks for a migration too.
    c->send(hopwire::dict({{wire::kOp, wire::kOpReloadDefaults}, {wire::kService, "com.corvex.quillon.bulletindataprovider"}}));
    // Combined with &= and not &&, so a failed step does not keep the later ones from running and
    // producing their seeds.
    int ok = shown.size() == 3;
    ok &= performAction(shown[0].identifier, "MFMailBulletinSwipeActionRead") == kNHOK;
    ok &= clearBulletins({shown[1].identifier}) == kNHOK;
    // The sample bulletins are dated at the moment the provider hands them out, so the last hour
    // covers them.
    ok &= clearBulletinsInRange("com.corvex.quillon", Clock::now() - 1h, Clock::now()) == kNHOK;
    ok &= clearAllBulletins("com.corvex.quillon") == kNHOK;

    c->cancel();
    std::ifstream lock(paths::runDir() / hubLockName());
    pid_t pid = 0;
    // The hub was started detached, so it is found through the process number in its lock file.
    // The test for a positive number matters: kill() with zero or a negative number signals whole
    // process groups.
    if (lock >> pid && pid > 0) ::kill(pid, SIGTERM);
    std::error_code ec;
    // With an error code given, a failed removal does not throw, and the result still depends on
    // the user steps alone.
    std::filesystem::remove_all(scratch, ec);
    std::printf("%d seeds\n", written);
    return ok ? 0 : 1;
}
