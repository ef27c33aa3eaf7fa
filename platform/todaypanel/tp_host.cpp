#include "platform/todaypanel/tp_host.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/base/paths.h"
#include "platform/primlib/plist.h"

extern char** environ;

namespace tessel::todaypanel {

namespace fs = std::filesystem;

namespace {

prim::Ref<prim::Error> hostError(int64_t code, std::string why) { return prim::makeError(kTPErrorDomain, code, std::move(why)); }

std::atomic<uint64_t>& runIndex() {
    static std::atomic<uint64_t> n{0};
    return n;
}

} // namespace

prim::Ref<prim::Dictionary> TPRequestDictionary(const TPWidgetRequest& r) {
    auto modes = prim::Array::make();
    for (auto m : r.displayModes) modes->append(prim::Number::fromInt(int64_t(m)));
    auto d = prim::dict({{"screenWidth", r.screenWidth},
                         {"screenHeight", r.screenHeight},
                         {"screenScale", r.screenScale},
                         {"idiom", int64_t(r.idiom)},
                         {"width", r.width},
                         {"compactHeight", r.compactHeight},
                         {"expandedHeight", r.expandedHeight},
                         {"displayModes", modes},
                         {"pictureName", r.pictureName},
                         {"tapButton", r.tapButton},
                         {"settleLimit", int64_t(r.settleLimit.count())}});
    if (r.tapItem) d->set("tapItem", prim::Number::fromInt(*r.tapItem));
    return d;
}

std::optional<TPWidgetRequest> TPRequestFromDictionary(const prim::Ref<prim::Dictionary>& d) {
    if (!d) return std::nullopt;
    TPWidgetRequest r;
    auto number = [&](const char* key, double* out, double least, double most) {
        auto v = d->getDouble(key);
        if (!v || !(*v >= least && *v <= most)) return false;
        *out = *v;
        return true;
    };
    if (!number("screenWidth", &r.screenWidth, 1, 10000) || !number("screenHeight", &r.screenHeight, 1, 10000) ||
        !number("screenScale", &r.screenScale, 1, 4) || !number("width", &r.width, 1, 10000) ||
        !number("compactHeight", &r.compactHeight, 1, 10000) || !number("expandedHeight", &r.expandedHeight, 1, 10000))
        return std::nullopt;
    auto idiom = d->getInt("idiom");
    if (!idiom || (*idiom != 0 && *idiom != 1)) return std::nullopt;
    r.idiom = tv::TVUserInterfaceIdiom(*idiom);
    r.displayModes.clear();
    if (auto modes = d->getArray("displayModes"))
        for (size_t i = 0; i < modes->size(); ++i) {
            auto n = prim::cast<prim::Number>(modes->at(i));
            if (!n || !n->isInteger() || (n->int64Value() != 0 && n->int64Value() != 1)) return std::nullopt;
            r.displayModes.push_back(TPWidgetDisplayMode(n->int64Value()));
        }
    r.pictureName = d->getString("pictureName").value_or("");
    // The picture's name stays a plain file name under the root.
    if (r.pictureName.find('/') != std::string::npos || r.pictureName.find("..") != std::string::npos) return std::nullopt;
    r.tapButton = d->getBool("tapButton").value_or(false);
    if (auto tap = d->getInt("tapItem")) r.tapItem = *tap;
    if (auto settle = d->getInt("settleLimit"); settle && *settle >= 0) r.settleLimit = std::chrono::milliseconds(*settle);
    return r;
}

prim::Result<prim::Ref<prim::Dictionary>> TPHostRunWidget(const fs::path& program, const TPWidgetRequest& request) {
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) return hostError(kTPErrorLaunch, "no program at " + program.string());
    const fs::path directory = paths::resolve("TodayPanel");
    fs::create_directories(directory, ec);
    const std::string stem = std::to_string(::getpid()) + "-" + std::to_string(++runIndex());
    const fs::path requestFile = directory / ("request-" + stem + ".plist");
    const fs::path recordFile = directory / ("record-" + stem + ".plist");
    if (!prim::writePlistFile(requestFile, *TPRequestDictionary(request), prim::PlistFormat::Binary).ok())
        return hostError(kTPErrorLaunch, "cannot write the request");

    const std::string path = program.string(), in = requestFile.string(), out = recordFile.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (spawned != 0) {
        fs::remove(requestFile, ec);
        return hostError(kTPErrorLaunch, "cannot start " + path + ": " + std::strerror(spawned));
    }
    // A widget that does not end by the limit is killed: the panel never
    // waits on one for ever.
    const auto deadline = std::chrono::steady_clock::now() + request.timeLimit;
    int status = 0;
    bool ended = false;
    while (!ended) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno == EINTR) continue;
        if (done == pid || done < 0) {
            ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fs::remove(requestFile, ec);
    if (!ended) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        fs::remove(recordFile, ec);
        return hostError(kTPErrorTimedOut, path + " did not end in time");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fs::remove(recordFile, ec);
        return hostError(kTPErrorFailed, path + " ended with status " + std::to_string(status));
    }
    auto record = prim::readPlistFile(recordFile);
    fs::remove(recordFile, ec);
    if (!record) return hostError(kTPErrorBadRecord, "the record does not read");
    auto d = prim::cast<prim::Dictionary>(*record);
    if (!d) return hostError(kTPErrorBadRecord, "the record is not a dictionary");
    return d;
}

} // namespace tessel::todaypanel
