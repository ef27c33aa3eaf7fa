/*
 * Starts extension and plug-in hosts as helper processes and turns their answers into text reports
 * and pictures. entitleExtensions() writes the entitlement policy and belongs before the record
 * functions, whose programs it names. Each record function builds a request, runs its host, checks
 * the shape of the answer and only then writes its report, so a failed host run leaves no new
 * report behind. They share no state in memory, but several use fixed work paths under the root,
 * so two runs of the same function must not overlap.
 */
#include "mail/app/shell/demo/demo_extensions.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "mail/app/background/notifications/mf_mail_bulletin_requests.h"
#include "mail/extensions/quilltrim/mail_purge_broker_handler.h"
#include "mail/plugins/quillwake/mf_mail_user_event_agent.h"
#include "platform/alertcenterpanels/acp_notification_content.h"
#include "platform/base/paths.h"
#include "platform/composesheet/mf_composition_context.h"
#include "platform/indexfeed/if_index_extension_host.h"
#include "platform/keepalivelink/kl_settings.h"
#include "platform/mailengine/mf_library.h"
#include "platform/netstate/netstate.h"
#include "platform/postdesk/postdesk.h"
#include "platform/primlib/plist.h"
#include "platform/purgebroker/purgebroker.h"
#include "platform/purgebroker/purgebroker_extension.h"
#include "platform/security/security.h"
#include "platform/testing/helper_process.h"
#include "platform/todaypanel/tp_host.h"
#include "platform/usereventagent/control.h"
#include "platform/viewservices/tvs_view_service.h"

namespace tessel::quillon::demo {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool writeText(const fs::path& file, const std::string& text, std::ostream& log) {
    std::ofstream out(file, std::ofstream::trunc);
    out << text;
    // Closing flushes the buffer, so a write that fails late still shows in the stream's state
    // tested next. A file that could not be opened ends up at the same test.
    out.close();
    if (out) return true;
    log << "quillon_demo: cannot write " << file.string() << "\n";
    return false;
}

// A host's picture, under the demo's own name beside the other screens.
bool keepPicture(const fs::path& from, const fs::path& to, std::ostream& log) {
    std::error_code ec;
    // Overwriting lets a second run into the same folder replace its pictures, and the error code
    // turns a missing source into a false answer instead of an exception.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) return true;
    log << "quillon_demo: no picture at " << from.string() << ": " << ec.message() << "\n";
    return false;
}

// Joins the strings of `list` with ", " and passes over elements of other types: "a", 5, "b" gives
// "a, b". A null list gives empty text.
std::string strings(const prim::Ref<prim::Array>& list) {
    std::string out;
    for (size_t i = 0; list && i < list->size(); ++i)
        if (auto s = prim::cast<prim::String>(list->at(i))) out += (out.empty() ? "" : ", ") + s->value();
    return out;
}

// A host's own run that had an error: its description, on `log`.
template <typename T>
bool answered(const prim::Result<T>& result, const char* host, std::ostream& log) {
    // True says only that the host's run produced a value. Callers still have to check what is in
    // it, such as the number of modes or steps.
    if (result) return true;
    log << "quillon_demo: " << host << ": " << result.error()->description() << "\n";
    return false;
}

// A file that cannot be opened reads as empty text, so a log that does not exist yet counts as
// zero bytes long. Binary mode keeps offsets in the text equal to offsets in the file.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ifstream::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits up to `limit` for `condition`, looking again every 100 ms.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right when the wall clock is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a limit of
    // zero. The wait can overrun the limit by one sleep and the time the condition itself takes.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

} // namespace

bool entitleExtensions(std::ostream& log) {
    const fs::path security = paths::resolve("System/Library/Security");
    std::error_code ec;
    // The error is not looked at here: without the folder, writing the policy file below fails and
    // is reported there.
    fs::create_directories(security, ec);
    // Called once per program, so that each gets a dictionary of its own. With a shared one, the
    // purge entitlements added further down would go to all the programs.
    auto mailServices = [] { return prim::dict({{postdesk::PDMailServicesEntitlement, true}}); };
    auto policy = prim::Dictionary::make();
    // The policy is keyed by program path with symbolic links resolved. The weak form also accepts
    // a path that does not exist, so a program that was not built still gets its entry.
    for (const char* program : {"Quillchime", "Quillstar", "Quillsift", "Quillpen", "usereventagent"})
        policy->set(fs::weakly_canonical(paths::program(program)).string(),
                    prim::dict({{"Entitlements", mailServices()}}));
    // The purge service is also PurgeBroker's client and service.
    auto purge = mailServices();
    purge->set(purgebroker::kPurgeBrokerEntitlement,
               prim::array({"CLIENT_ENTITLEMENT", "PURGE_BROKER_PURGE_USER_MANAGED_ASSETS_ENTITLEMENT",
                            purgebroker::kPurgeBrokerServiceEntitlement}));
    policy->set(fs::weakly_canonical(paths::program("Quilltrim")).string(), prim::dict({{"Entitlements", purge}}));
    if (auto written = prim::writePlistFile(security / "entitlements.plist", *policy, prim::PlistFormat::XML);
        !written) {
        log << "quillon_demo: the extensions' policy was not written: " << written.error()->description() << "\n";
        return false;
    }
    // Comes after the write, so that this process takes up the new policy and not the one it had
    // before.
    security::reloadPolicy();
    return true;
}

// Hands Quillchime a request file with a single notification step, then reads the result file and
// the picture it leaves in the work folder's "out".
bool recordNotificationContent(const fs::path& dir, const std::string& messageReference, std::ostream& log) {
    const fs::path work = paths::resolve("alertcenterpanels/demo");
    std::error_code ec;
    // Clears out an earlier run's result.plist, which would otherwise be read below as the answer
    // of this run.
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    acp::ACPNotification n;
    n.request.identifier = messageReference;
    n.request.content.categoryIdentifier = "mail-message";
    n.request.content.userInfo = prim::dict({{MFMailBulletinContextMessageReference, messageReference}});
    auto request = prim::dict({{"screenWidth", 375.0},
                               {"screenHeight", 667.0},
                               {"steps", prim::array({prim::dict({{"notification", acp::ACPNotificationDictionary(n)}})})},
                               {"stepTimeLimit", 120}});
    if (!answered(prim::writePlistFile(work / "request.plist", *request, prim::PlistFormat::XML), "notification content",
                  log))
        return false;
    auto run = tessel::testing::HelperProcess::run("Quillchime", {(work / "request.plist").string(), (work / "out").string()},
                                                   300s);
    auto record = prim::readPlistFile(work / "out/result.plist");
    // Each link yields null when the one before it is missing, so an absent file, a wrong type and
    // a step count other than one all meet in the single test of `step`.
    auto steps = record ? prim::cast<prim::Dictionary>(*record) : nullptr;
    auto list = steps ? steps->getArray("steps") : nullptr;
    auto step = list && list->size() == 1 ? prim::cast<prim::Dictionary>(list->at(0)) : nullptr;
    if (run.status != 0 || !step) {
        log << "quillon_demo: notification content: Quillchime ended with " << run.status << ":\n" << run.output;
        return false;
    }
    std::ostringstream text;
    text << "message: " << messageReference << "\n"
         << "size: " << step->getDouble("preferredWidth").value_or(0) << " x "
         << step->getDouble("preferredHeight").value_or(0) << "\n"
         << "loading: " << (step->getBool("loading").value_or(true) ? "yes" : "no") << "\n"
         << "texts: " << strings(step->getArray("texts")) << "\n"
         << "view tree:\n" << step->getString("tree").value_or("") << "\n";
    // The text is written first, and the picture is skipped if that fails. Without a "png" entry
    // the name becomes "-", a file not expected in the folder, so the copy fails and the function
    // answers false.
    return writeText(dir / "notification-content.txt", text.str(), log) &&
           keepPicture(work / "out" / step->getString("png").value_or("-"), dir / "notification-content.png", log);
}

bool recordWidget(const fs::path& dir, std::ostream& log) {
    todaypanel::TPWidgetRequest request;
    request.pictureName = "demo-widget";
    auto record = todaypanel::TPHostRunWidget(paths::program("Quillstar"), request);
    if (!answered(record, "widget", log)) return false;
    auto modes = (*record)->getArray(todaypanel::kTPRecordModes);
    // Exactly one mode is accepted. None or several leave `compact` null, and that ends in the
    // same message as a mode without a picture.
    auto compact = modes && modes->size() == 1 ? prim::cast<prim::Dictionary>(modes->at(0)) : nullptr;
    auto picture = compact ? compact->getString(todaypanel::kTPRecordPicture) : std::nullopt;
    if (!picture) {
        log << "quillon_demo: widget: TodayPanel drew no picture\n";
        return false;
    }
    std::ostringstream text;
    text << "settled: " << ((*record)->getBool(todaypanel::kTPRecordSettled).value_or(false) ? "yes" : "no") << "\n"
         << "VIPs shown: " << compact->getInt(todaypanel::kTPRecordItems).value_or(0) << "\n"
         << "view tree:\n" << compact->getString(todaypanel::kTPRecordDump).value_or("") << "\n";
    // The recorded picture path is resolved against the root first, unlike the compose service's,
    // which is used as it comes.
    return writeText(dir / "widget.txt", text.str(), log) &&
           keepPicture(paths::resolve(*picture), dir / "widget.png", log);
}

bool recordIndexPass(const fs::path& dir, const std::string& messageID, std::ostream& log) {
    // The device is online while it indexes (its network here is the run's
    // local servers), so the fetch Quillon makes before it searches for an
    // item goes out rather than waiting for a network that no daemon of
    // this run announces.
    auto network = netstate::Session::create("quillon_demo.index");
    const std::string primary = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4");
    // The primary interface is set before the first index request, because the item's fetch
    // depends on the device counting as online.
    if (!network || !network->setValue(primary, prim::dict({{"PrimaryInterface", "en0"}}))) {
        log << "quillon_demo: search index: the network state could not be set\n";
        return false;
    }
    // Takes the network state back on every return below. `offline` is declared after `network`,
    // so it is destroyed first and its reference to the session is still valid in the destructor.
    // It is made only once the value has been set, so a failed set removes nothing.
    struct Offline {
        netstate::SessionPtr& session;
        std::string key;
        ~Offline() { (void)session->removeValue(key); }
    } offline{network, primary};
    const fs::path quillsift = paths::program("Quillsift");
    // The result carries two answers: whether the host's run worked, tested at once, and whether
    // the pass was acknowledged, tested after the item has been fetched.
    auto all = indexfeed::IFHostReindexAllSearchableItems(quillsift);
    if (!answered(all, "search index", log)) return false;
    std::ostringstream text;
    text << "index pass of the library: " << (*all ? "acknowledged" : "not acknowledged") << "\n";
    const mail::MFMessageCriterion byID(mail::kMFCriterionTypeHeader, mail::kMFCriterionQualifierIsEqualTo, messageID,
                                        mail::H_MESSAGE_ID);
    // The index names its items by library ID while the caller knows the Message-ID, so the
    // library is searched for the one to get the other. With several matches the first is used.
    auto found = mail::MFMailMessageLibrary::defaultInstance()->messagesMatchingCriterion(&byID);
    if (found.empty()) {
        log << "quillon_demo: search index: no message " << messageID << " in the library\n";
        return false;
    }
    const std::string item = std::to_string(found.front()->libraryID());
    auto data = indexfeed::IFHostDataForItem(quillsift, item, "com.corvex.mail.email");
    if (!answered(data, "search index", log)) return false;
    const std::string bytes(data->begin(), data->end());
    // Picks the subject line out of the raw message: "Subject: Lunch\r\nTo: ..." gives "Subject:
    // Lunch". If no carriage return follows, substr() stops at the end of the data, and without a
    // subject the report just leaves it out.
    const auto subject = bytes.find("Subject: ");
    text << "item " << item << " (" << messageID << "): " << data->size() << " bytes of com.corvex.mail.email"
         << (subject == std::string::npos ? std::string() : ", " + bytes.substr(subject, bytes.find('\r', subject) - subject))
         << "\n"
         << "acknowledged: " << (*all ? "yes" : "no") << "\n";
    // A pass that was not acknowledged ends here without a report, even though the host itself ran
    // without error.
    if (!*all) {
        log << "quillon_demo: search index: Quillon did not acknowledge the index pass\n";
        return false;
    }
    return writeText(dir / "search-index.txt", text.str(), log);
}

bool recordCachePurge(const fs::path& dir, std::ostream& log) {
    using purgebroker::PurgeBrokerOperation;
    const fs::path quilltrim = paths::program("Quilltrim");
    constexpr int32_t kHighUrgency = 3;
    // The estimate comes first because its amount is what the purge then asks for. Both requests
    // use the same urgency, so the two figures in the report can be compared.
    auto estimate = purgebroker::PurgeBrokerHostRequest(quilltrim, kMailPurgeBrokerServiceName,
                                                        PurgeBrokerOperation::Purgeable, kHighUrgency, nullptr);
    if (!answered(estimate, "cache purge", log)) return false;
    const int64_t purgeable = (*estimate)->getInt(purgebroker::kPurgeBrokerAmount).value_or(-1);
    // The amount asked for is at least 1: an estimate of 5000 is passed on as 5000, while 0, or -1
    // for a missing amount, becomes 1. The purge is thus exercised even when nothing was reported
    // as purgeable.
    auto purged = purgebroker::PurgeBrokerHostRequest(
        quilltrim, kMailPurgeBrokerServiceName, PurgeBrokerOperation::Purge, kHighUrgency,
        prim::dict({{purgebroker::kPurgeBrokerAmount, std::max<int64_t>(purgeable, 1)}}));
    if (!answered(purged, "cache purge", log)) return false;
    // A missing amount is printed as -1, which keeps it apart from a real answer of 0 bytes. The
    // seven days are fixed wording and are not read from the reply.
    std::ostringstream text;
    text << "volume: " << (*estimate)->getString(purgebroker::kPurgeBrokerVolume).value_or("-") << "\n"
         << "purgeable at high urgency: " << purgeable << " bytes\n"
         << "purged (older than 7 days): " << (*purged)->getInt(purgebroker::kPurgeBrokerAmount).value_or(-1)
         << " bytes\n";
    return writeText(dir / "cache-purge.txt", text.str(), log);
}

bool recordStorageUsage(const fs::path& dir, std::ostream& log) {
    const fs::path report = paths::resolve("Preferences/storage-usage.plist");
    std::error_code ec;
    fs::create_directories(report.parent_path(), ec);
    // The report has the same path in each run, so the old one goes first; otherwise a helper that
    // wrote nothing would seem to have answered.
    fs::remove(report, ec);
    auto run = tessel::testing::HelperProcess::run(
        "storagepages", {(paths::binDir() / "Quilltally.bundle").string(), report.string()}, 120s);
    auto read = prim::readPlistFile(report);
    auto pages = read ? prim::cast<prim::Dictionary>(*read) : nullptr;
    auto apps = pages ? pages->getArray("apps") : nullptr;
    // An empty list of applications counts as a failure too, since the plug-in is expected to
    // contribute at least one.
    if (run.status != 0 || !apps || apps->size() == 0) {
        log << "quillon_demo: storage usage: the storage pages ended with " << run.status << ":\n" << run.output;
        return false;
    }
    std::ostringstream text;
    for (size_t i = 0; i < apps->size(); ++i) {
        auto app = apps->get<prim::Dictionary>(i);
        // Sizes arrive as doubles. The cast prints whole bytes, where the stream's default format
        // would turn 12345678 into 1.23457e+07.
        text << app->getString("name").value_or("-") << " (" << app->getString("bundleIdentifier").value_or("-")
             << "): " << static_cast<int64_t>(app->getDouble("totalSize").value_or(0)) << " bytes\n";
        auto categories = app->getArray("categories");
        // The list may be missing, in which case the loop is not entered and the application keeps
        // just its total.
        for (size_t c = 0; categories && c < categories->size(); ++c) {
            auto category = categories->get<prim::Dictionary>(c);
            text << "  " << category->getString("name").value_or("-") << ": "
                 << static_cast<int64_t>(category->getDouble("size").value_or(0)) << " bytes"
                 << (category->getBool("allowsDeletion").value_or(false) ? ", may be deleted" : ", not deletable")
                 << "\n";
        }
        // The row names go on one line in brackets, in the order given. The "detail page:" label
        // is printed even without rows, so an empty page can be seen in the report.
        auto rows = app->getArray("detailRows");
        text << "  detail page:";
        for (size_t r = 0; rows && r < rows->size(); ++r)
            text << " [" << rows->get<prim::Dictionary>(r)->getString("name").value_or("") << "]";
        text << "\n";
    }
    return writeText(dir / "storage-usage.txt", text.str(), log);
}

bool recordComposeService(const fs::path& dir, std::ostream& log) {
    const fs::path work = paths::resolve("viewservices/demo");
    std::error_code ec;
    // Starts from an empty folder, so that no output of an earlier run is left beside this one's.
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    auto values = prim::dict({{compose::MFMailCompositionValuesToRecipients, prim::array({"dana@partner.example"})},
                              {compose::MFMailCompositionValuesSubject, "Re: Lunch on Friday?"},
                              {compose::MFMailCompositionValuesBody, "Noon suits me. See you there."},
                              {compose::MFMailCompositionValuesBodyIsHTML, int64_t(0)}});
    tvs::TVSRequest request;
    // The order matters: the values are set and committed before the view appears, and showing the
    // content comes last because the report takes its view tree and picture from the last step.
    request.steps = {{"setCompositionValues", prim::dict({{"values", values}})},
                     {"commitCompositionValues", nullptr},
                     {"willAppear", nullptr},
                     {"setContentVisible", prim::dict({{"visible", true}})}};
    request.stepTimeLimit = 60;
    auto record = tvs::TVSRequestViewController(paths::program("Quillpen"), request, work);
    if (!answered(record, "compose service", log)) return false;
    // The loop below indexes the answers by the request's steps and back() needs at least one, so
    // a host that stopped after two of the four must be turned away here.
    if (record->steps.size() != request.steps.size()) {
        log << "quillon_demo: compose service: " << record->steps.size() << " of " << request.steps.size()
            << " steps answered\n";
        return false;
    }
    std::ostringstream text;
    for (size_t i = 0; i < request.steps.size(); ++i) {
        const auto& step = record->steps[i];
        // An error text wins over the reply flag. It goes into the report as that step's outcome
        // and does not by itself make the function answer false.
        text << request.steps[i].message << ": "
             << (!step.error.empty() ? step.error : step.replied ? std::string("replied") : std::string("no reply"))
             << "\n";
    }
    text << "calls to the host:";
    for (const auto& call : record->hostCalls) text << " " << call->getString("call").value_or("?");
    text << "\nview tree:\n" << record->steps.back().tree << "\n";
    return writeText(dir / "compose-service.txt", text.str(), log) &&
           keepPicture(record->steps.back().png, dir / "compose-service.png", log);
}

// Works through two channels: control requests to the agent host, which list, describe and run
// activities, and Quillon's log, which shows that the request reached the application.
bool recordScheduledFetch(const fs::path& dir, std::ostream& log) {
    // The scheduler framework, where the plug-in loads it from.
    const auto framework = paths::resolve(std::string_view(quillwake::kTandemActivitySchedulerPath).substr(1));
    std::error_code ec;
    // The link has to be in place before the host starts and loads the plug-in. Errors are
    // dropped: a link left by an earlier run makes create_symlink() fail and simply stays.
    fs::create_directories(framework.parent_path(), ec);
    fs::create_symlink(paths::binDir() / "TandemActivityScheduler", framework, ec);
    tessel::testing::HelperProcess host("usereventagent", {(paths::binDir() / "quillwake.so").string()}, std::nullopt,
                                        tessel::testing::HelperProcess::Output::WithErrors);
    // Control requests need a running host, so nothing is asked until it has printed its "ready"
    // line.
    if (!host.waitForLine("ready")) {
        log << "quillon_demo: user-event agent: the host did not start:\n" << host.readRest();
        return false;
    }
    auto registered = [](const char* identifier) {
        auto answer = usereventagent::sendControlRequest("activities");
        // Matches the identifier as a whole line. The added first newline lets the first line
        // match too, and the closing one keeps "fetch" from matching "fetch2". No answer counts as
        // not registered, so the wait goes on.
        return answer && ("\n" + *answer).find(std::string("\n") + identifier + "\n") != std::string::npos;
    };
    // The user picks an hourly fetch: the plug-in schedules it.
    constexpr int64_t kHourly = 3600;
    if (auto set = keepalivelink::KLSettingsSetClassPollInterval(keepalivelink::kKLServiceClassMail, kHourly); !set) {
        log << "quillon_demo: user-event agent: " << set.error()->description() << "\n";
        return false;
    }
    // The setting takes effect in another process, at a moment not known here, so the list of
    // activities is polled and not read just once.
    if (!waitUntil([&] { return registered(quillwake::kScheduledFetchesActivity); }, 60s)) {
        log << "quillon_demo: user-event agent: no scheduled fetch was registered; its host's log:\n"
            << readFile(paths::logDir() / "usereventagent.log");
        return false;
    }
    // Asked while the host is still alive. A missing answer is not a failure; the report notes it
    // at the end.
    auto criteria = usereventagent::sendControlRequest(std::string("criteria ") + quillwake::kScheduledFetchesActivity);
    // The scheduler's turn, as it comes once the interval is up.
    const fs::path quillonLog = paths::logDir() / "Quillon.log";
    const std::string asked = "#Autofetch MFMailUserEventAgent request fetch with type ";
    // Must be taken before the activity is run. The search starts at this offset, so with a log of
    // 5000 bytes an older request at byte 1200 is not mistaken for the new one.
    const size_t before = readFile(quillonLog).size();
    // The answer is optional, and an empty one also differs from "ok", so a host that does not
    // reply is caught here as well.
    if (usereventagent::sendControlRequest(std::string("run ") + quillwake::kScheduledFetchesActivity) != "ok") {
        log << "quillon_demo: user-event agent: the scheduled fetch did not run\n";
        return false;
    }
    std::string line;
    if (!waitUntil(
            [&] {
                // The log is read afresh on each try because Quillon goes on appending to it.
                // Until it has grown past `before`, there is nothing new to search.
                const std::string text = readFile(quillonLog);
                const auto at = text.size() > before ? text.find(asked, before) : std::string::npos;
                if (at == std::string::npos) return false;
                // Keeps the text from the marker to the end of its line, leaving out whatever the
                // log puts in front of it.
                line = text.substr(at, text.find('\n', at) - at);
                return true;
            },
            60s)) {
        log << "quillon_demo: user-event agent: Quillon's log shows no fetch it was asked for\n";
        return false;
    }
    // The host is no longer needed: the criteria and the log line are already held in this
    // process.
    host.kill();
    std::ostringstream text;
    text << "activity: " << quillwake::kScheduledFetchesActivity << "\n" << "criteria:";
    auto read = prim::readPlist(criteria.value_or(""));
    // Held here: the loop must not walk a dictionary that is gone.
    const auto entries = read ? prim::cast<prim::Dictionary>(*read) : nullptr;
    // Without a dictionary the report is still written and says why: "no answer" when the host
    // sent nothing, "not a dictionary" when its text could not be read as one.
    if (!entries) text << " (none read: " << (criteria ? "not a dictionary" : "no answer") << ")";
    else
        for (const auto& entry : *entries)
            text << " " << entry.key->description() << " = " << entry.value->description() << ";";
    text << "\n"
         << "run: ok\n"
         << "Quillon: " << line << "\n";
    return writeText(dir / "user-event-agent.txt", text.str(), log);
}

} // namespace tessel::quillon::demo
