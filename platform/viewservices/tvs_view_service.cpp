/*
 * Runs a hosted view controller in a program of its own and lets a host drive it through one
 * request and one answer, both property lists. The host turns a TVSRequest into a dictionary,
 * pipes it to the service program and checks what comes back before it fills a TVSServiceRecord.
 * The service picks the controller class from its bundle, builds a window around it, then feeds it
 * the steps in order and notes reply, tree and picture after each. Controller classes must be
 * registered before TVSApplicationMain looks one up. The keys are literals on both sides, so a
 * change to one has to be made in the writer and the reader together.
 */
#include "platform/viewservices/tvs_view_service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/base/program_answer.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_application.h"
#include "platform/touchviews/tv_dump.h"

namespace tessel::tvs {

namespace {

inline constexpr const char* kTVSErrorDomain = "TVSViewServiceErrorDomain";
// 4 << 20 is 4,194,304 bytes, the limit given when the request is read from standard input.
constexpr size_t kMaximumRequest = 4u << 20;

prim::Ref<prim::Error> serviceError(int64_t code, std::string why) {
    return prim::makeError(kTVSErrorDomain, code, std::move(why));
}

// A static inside a function is built on first use, so the mutex and the map below are ready even
// for a registration made while other globals are still being initialised.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, TVSHostedViewControllerMaker>& registry() {
    static std::map<std::string, TVSHostedViewControllerMaker> r;
    return r;
}

// A positive, finite size of at most 10,000 points.
bool sane(double v) { return std::isfinite(v) && v > 0 && v <= 10000; }

// The bundle's property list beside the running program.
prim::Ref<prim::Dictionary> bundleInfo() {
    std::error_code ec;
    // The link names the running executable however it was started, unlike argv[0]. A program at
    // /opt/Echo looks for /opt/Echo.app/Info.plist.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return nullptr;
    const auto info = exe.parent_path() / (exe.filename().string() + ".app") / "Info.plist";
    auto read = prim::readPlistFile(info);
    return read ? prim::cast<prim::Dictionary>(read.value()) : nullptr;
}

} // namespace

// Registering a name again replaces the earlier maker.
void TVSRegisterViewControllerClass(const std::string& className, TVSHostedViewControllerMaker maker) {
    std::lock_guard lock(registryMutex());
    registry()[className] = std::move(maker);
}

int TVSApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory> (the request on standard input)\n",
                     argc > 0 ? argv[0] : "service");
        return 64;
    }
    // Done before main() is asked for, so that the loop the steps wait on belongs to the calling
    // thread.
    runloop::RunLoop::setMainThread();
    auto& loop = runloop::RunLoop::main();

    // Class names the caller leaves out come from the bundle. A service's
    // application is the plain one and is its own delegate; the class that
    // matters is the hosted controller's, which only the bundle names.
    auto info = bundleInfo();
    // A name given by the caller wins; null or empty falls back to the bundle, and a missing
    // bundle or key gives an empty string.
    const auto named = [&](const char* given, const char* key) {
        if (given && *given) return std::string(given);
        return info ? info->getString(key).value_or("") : std::string();
    };
    const std::string principal = named(principalClassName, "TVSPrincipalClass");
    const std::string delegate = named(delegateClassName, "TVSDelegateClass");
    if ((!principal.empty() && principal != "TVApplication") || !delegate.empty()) {
        std::fprintf(stderr, "%s: no application class \"%s\" or delegate class \"%s\" here\n", argv[0],
                     principal.c_str(), delegate.c_str());
        return 69;
    }
    const std::string controllerClass = info ? info->getString("TVSViewControllerClassName").value_or("") : "";
    TVSHostedViewControllerMaker maker;
    {
        // The maker is copied out and called after the lock is released. The mutex is not
        // recursive, so a maker that registers a class would otherwise deadlock.
        std::lock_guard lock(registryMutex());
        if (auto it = registry().find(controllerClass); it != registry().end()) maker = it->second;
    }
    if (!maker) {
        std::fprintf(stderr, "%s: the bundle names no view controller class this program vends (\"%s\")\n", argv[0],
                     controllerClass.c_str());
        return 69;
    }

    // The request is read only after the class has been found, so a bundle problem ends with 69
    // whatever the input holds.
    auto input = process::readStandardInput(kMaximumRequest);
    auto parsed = input ? prim::readPlist(std::span<const uint8_t>(input->data(), input->size()))
                        : prim::Result<prim::Ref<prim::Value>>(serviceError(1, "no request"));
    // Each value from here on is null or 0 when the one before it failed, which lets the single
    // check below cover unreadable input, a wrong type, missing steps and a missing size: a size
    // of 0 is not sane.
    auto request = parsed ? prim::cast<prim::Dictionary>(parsed.value()) : nullptr;
    auto steps = request ? request->getArray("steps") : nullptr;
    const double width = request ? request->getDouble("screenWidth").value_or(0) : 0;
    const double height = request ? request->getDouble("screenHeight").value_or(0) : 0;
    if (!request || !steps || !sane(width) || !sane(height)) {
        std::fprintf(stderr, "%s: the request does not read\n", argv[0]);
        return 65;
    }
    // Seconds, held between 0 and an hour: -1 becomes 0 and 5000 becomes 3600.
    const double limit = std::clamp(request->getDouble("stepTimeLimit").value_or(30), 0.0, 3600.0);
    const std::filesystem::path output = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(output, ec);

    auto app = tv::TVApplication::create();
    app->launchWithOptions(nullptr, tv::TVApplicationState::Active);
    // The screen gets its size before the controller is made, so a controller that reads the
    // screen while it is being built sees the requested one.
    tv::TVScreen::mainScreen().setBounds({0, 0, width, height});

    auto hostCalls = prim::Array::make();
    TVSHost host;
    host.approvesSend = request->getBool("approveSend").value_or(true);
    // The function shares the array that goes into the answer, so calls are listed in the order
    // they were made, including those made outside a step.
    host.record = [hostCalls](const prim::Ref<prim::Dictionary>& call) { hostCalls->append(call); };

    auto hosted = maker();
    if (!hosted || !hosted->viewController()) {
        std::fprintf(stderr, "%s: the view controller could not be made\n", argv[0]);
        return 69;
    }
    // The host is connected before the view is put in the window, so the controller can already
    // reach it when its view appears.
    hosted->connectHost(host);
    auto window = std::make_shared<tv::TVWindow>();
    window->setFrame({0, 0, width, height});
    window->setRootViewController(hosted->viewController());
    window->makeKeyAndVisible();
    auto view = hosted->viewController()->view();
    view->setFrame({0, 0, width, height});

    auto record = prim::Array::make();
    // Each step adds exactly one entry, taken or not, so entry i of the answer belongs to step i
    // of the request.
    for (size_t i = 0; i < steps->size(); ++i) {
        auto step = steps->get<prim::Dictionary>(i);
        auto entry = prim::Dictionary::make();
        // On the heap and shared with the reply function, because a controller may keep that
        // function and call it after this pass of the loop has ended.
        auto replied = std::make_shared<bool>(false);
        auto message = step ? step->getString("message") : std::nullopt;
        auto argumentsValue = step ? step->get("arguments") : nullptr;
        auto arguments = prim::cast<prim::Dictionary>(argumentsValue);
        if (!message) {
            entry->set("error", "a step names a message");
        } else if (argumentsValue && !arguments) {
            entry->set("error", "a step's arguments are a dictionary");
        } else {
            auto sent = hosted->receiveMessage(*message, arguments ? arguments : prim::Dictionary::make(),
                                               [entry, replied](const prim::Ref<prim::Value>& value) {
                                                   // The first reply counts; later ones are dropped and
                                                   // cannot overwrite its value.
                                                   if (*replied) return;
                                                   *replied = true;
                                                   // A null reply still marks the step as replied but
                                                   // leaves the "reply" key out.
                                                   if (value) entry->set("reply", value);
                                               });
            // A refused message is not waited for. Otherwise the loop runs until the reply or the
            // time limit, 0.3 seconds being 300 milliseconds; a reply made inside receiveMessage
            // has already met the condition.
            if (!sent) entry->set("error", sent.error()->message());
            else loop.runUntil([&] { return *replied; }, std::chrono::milliseconds(static_cast<int64_t>(limit * 1000)));
        }
        // What the reply left for the next turn (a draw, a host call) runs too.
        loop.runUntil([] { return false; }, std::chrono::milliseconds(50));
        // Layout comes before the dump and the picture, so that both show the frames that follow
        // from this step's changes.
        window->layoutIfNeeded();
        view->layoutIfNeeded();
        entry->set("replied", *replied);
        entry->set("tree", tv::TVViewTreeDump(*view));
        const std::string png = "step-" + std::to_string(i) + ".png";
        std::ofstream(output / png, std::ofstream::binary | std::ofstream::trunc) << tv::TVViewTreePNG(*view, 2);
        entry->set("png", png);
        record->append(entry);
    }
    // Standard output carries nothing but this property list; messages go to standard error, where
    // they cannot break the host's parsing.
    auto answer = prim::writePlist(*prim::dict({{"steps", record}, {"hostCalls", hostCalls}}), prim::PlistFormat::XML);
    if (!answer || !process::writeStandardOutput(answer.value())) {
        std::fprintf(stderr, "%s: the answer cannot be written\n", argv[0]);
        return 74;
    }
    app->terminateWithSuccess();
    return 0;
}

// ---- The host side ----------------------------------------------------------

prim::Ref<prim::Dictionary> TVSRequestDictionary(const TVSRequest& request) {
    auto steps = prim::Array::make();
    for (const auto& s : request.steps) {
        auto step = prim::dict({{"message", s.message}});
        // Null arguments are left out, which the service reads as an empty dictionary.
        if (s.arguments) step->set("arguments", s.arguments);
        steps->append(step);
    }
    return prim::dict({{"screenWidth", request.screenWidth},
                       {"screenHeight", request.screenHeight},
                       {"approveSend", request.approveSend},
                       {"steps", steps},
                       {"stepTimeLimit", request.stepTimeLimit}});
}

// Treats the answer as input that may hold anything: the first malformed step or host call refuses
// the whole answer. Fields that are merely absent from a step get defaults, such as false for
// "replied" and empty text for "error".
prim::Result<TVSServiceRecord> TVSServiceRecordFromAnswer(const std::vector<uint8_t>& answer,
                                                          const std::filesystem::path& outputDirectory) {
    auto parsed = prim::readPlist(std::span<const uint8_t>(answer.data(), answer.size()));
    if (!parsed) return serviceError(2, "the service's answer is not a property list");
    auto d = prim::cast<prim::Dictionary>(parsed.value());
    auto steps = d ? d->getArray("steps") : nullptr;
    auto calls = d ? d->getArray("hostCalls") : nullptr;
    // Both lists must be present, though either may be empty. An answer that is not a dictionary
    // ends here too, since both are then null.
    if (!steps || !calls) return serviceError(2, "the service's answer lists no steps and host calls");
    TVSServiceRecord record;
    for (const auto& item : *steps) {
        auto s = prim::cast<prim::Dictionary>(item);
        if (!s) return serviceError(2, "a step of the service's answer is not a dictionary");
        TVSStepRecord step;
        step.replied = s->getBool("replied").value_or(false);
        step.reply = s->get("reply");
        step.tree = s->getString("tree").value_or("");
        step.error = s->getString("error").value_or("");
        if (auto png = s->getString("png")) {
            // Only a plain file name in the output directory is taken.
            const std::filesystem::path name(*png);
            // "a/b.png" and "/b.png" have a parent path and are refused. "." and ".." have none
            // and equal their own file name, so they have to be compared by hand.
            if (name.has_parent_path() || name.filename() != name || *png == "." || *png == "..")
                return serviceError(2, "a step's picture is not a file name");
            step.png = outputDirectory / name;
        }
        record.steps.push_back(std::move(step));
    }
    for (const auto& item : *calls) {
        auto c = prim::cast<prim::Dictionary>(item);
        // Only "call" is required; the rest of the dictionary is passed on unread.
        if (!c || !c->getString("call")) return serviceError(2, "a host call of the service's answer names no call");
        record.hostCalls.push_back(c);
    }
    return record;
}

prim::Result<TVSServiceRecord> TVSRequestViewController(const std::filesystem::path& serviceProgram,
                                                        const TVSRequest& request,
                                                        const std::filesystem::path& outputDirectory,
                                                        std::chrono::milliseconds timeLimit) {
    auto bytes = prim::writePlist(*TVSRequestDictionary(request), prim::PlistFormat::XML);
    if (!bytes) return bytes.error();
    process::ProgramAnswerLimits limits;
    // This limit is for the whole run, apart from the request's limit per step. With the defaults,
    // six silent steps of 30 seconds already take up the three minutes.
    limits.timeLimit = timeLimit;
    auto answer = process::runProgramForAnswer(serviceProgram, {outputDirectory.string()}, bytes.value(), limits);
    if (answer.status != process::ProgramAnswer::kAnswered)
        return serviceError(3, "the view service did not answer: " + answer.why);
    // The same directory is given to the service and to the reader, so the bare picture names in
    // the answer become paths to the files the service wrote.
    return TVSServiceRecordFromAnswer(answer.bytes, outputDirectory);
}

} // namespace tessel::tvs
