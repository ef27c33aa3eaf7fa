// noticehubctl: the user's side of the notification hub, for people and
// scripts: what shows, clearing, and tapping actions.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/noticehub/noticehub.h"

using namespace tessel;
using namespace tessel::noticehub;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: noticehubctl list\n"
                 "       noticehubctl clear ID...\n"
                 "       noticehubctl clear-all SECTION\n"
                 "       noticehubctl clear-range SECTION FROM TO   (seconds since 1970)\n"
                 "       noticehubctl action ID ACTION-ID\n"
                 "       noticehubctl open ID\n"
                 "       noticehubctl cleared-info SERVICE\n"
                 "       noticehubctl sections SERVICE   (subsections and their names)\n"
                 "       noticehubctl providers\n"
                 "       noticehubctl sounds\n");
    return 2;
}

int finish(int32_t status) {
    if (status == kNHOK) return 0;
    std::fprintf(stderr, "noticehubctl: %s\n", statusText(status));
    return 1;
}

bool number(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end && *end == '\0' && end != text;
}

std::string joined(const auto& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

void print(const ShownBulletin& b) {
    const auto& r = b.request;
    std::printf("[%llu] %s%s\n", static_cast<unsigned long long>(b.identifier), b.serviceName.c_str(),
                b.interrupted ? " (alerted)" : "");
    std::printf("  record: %s  section: %s  subtype: %lld\n", r.recordID.c_str(), r.sectionID.c_str(),
                static_cast<long long>(r.sectionSubtype));
    std::printf("  title: %s\n  subtitle: %s\n", r.title.c_str(), r.subtitle.c_str());
    std::printf("  message: %s\n", r.message ? r.message->c_str() : (r.loading ? "(loading)" : "(none)"));
    std::printf("  date: %lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(r.date.time_since_epoch()).count()));
    if (!r.subsectionIDs.empty()) std::printf("  subsections: %s\n", joined(r.subsectionIDs).c_str());
    if (r.accessoryIcon) std::printf("  icon: %s\n", r.accessoryIcon->imagesByTextSizeCategory.empty() ? "" : r.accessoryIcon->imagesByTextSizeCategory.begin()->second.name.c_str());
    for (const auto& [layout, actions] : r.supplementaryActionsByLayout)
        for (const auto& a : actions)
            std::printf("  action (layout %lld): %s \"%s\"%s\n", static_cast<long long>(layout), a.identifier.c_str(),
                        a.appearance ? a.appearance->title.c_str() : "", a.authenticationRequired ? " [authentication]" : "");
    if (r.defaultAction) std::printf("  opens: %s\n", r.defaultAction->launchURL.c_str());
    if (r.sound)
        std::printf("  sound: type %lld topic %s\n", static_cast<long long>(r.sound->toneAlertConfiguration.type),
                    r.sound->toneAlertConfiguration.topic.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    int32_t status = kNHOK;
    if (command == "list" && args.empty()) {
        auto shown = copyShownBulletins(&status);
        for (const auto& b : shown) print(b);
        return finish(status);
    }
    if (command == "clear" && !args.empty()) {
        std::vector<uint64_t> ids;
        for (const auto& a : args) {
            unsigned long long id = 0;
            if (!number(a.c_str(), id)) return usage();
            ids.push_back(id);
        }
        return finish(clearBulletins(ids));
    }
    if (command == "clear-all" && args.size() == 1) return finish(clearAllBulletins(args[0]));
    if (command == "clear-range" && args.size() == 3) {
        unsigned long long from = 0, to = 0;
        if (!number(args[1].c_str(), from) || !number(args[2].c_str(), to)) return usage();
        return finish(clearBulletinsInRange(args[0], Clock::time_point(std::chrono::seconds(from)),
                                            Clock::time_point(std::chrono::seconds(to))));
    }
    if ((command == "action" && args.size() == 2) || (command == "open" && args.size() == 1)) {
        unsigned long long id = 0;
        if (!number(args[0].c_str(), id)) return usage();
        return finish(performAction(id, command == "action" ? args[1] : ""));
    }
    if (command == "cleared-info" && args.size() == 1) {
        auto info = copyClearedInfo(args[0], &status);
        if (status == kNHOK) std::printf("%s\n", info ? info->description().c_str() : "(none)");
        return finish(status);
    }
    if (command == "sections" && args.size() == 1) {
        auto names = copySubsectionDisplayNames(args[0], &status);
        if (status == kNHOK)
            for (const auto& [id, name] : names) std::printf("%s\t%s\n", id.c_str(), name.c_str());
        return finish(status);
    }
    if (command == "providers" && args.empty()) {
        for (const auto& p : copyRegisteredProviders(&status)) std::printf("%s\n", p.c_str());
        return finish(status);
    }
    if (command == "sounds" && args.empty()) {
        for (const auto& t : ringtoneshelf::copyPlayedToneAlerts())
            std::printf("type %lld topic %s by %s\n", static_cast<long long>(t.configuration.type),
                        t.configuration.topic.c_str(), t.player.c_str());
        return 0;
    }
    return usage();
}
