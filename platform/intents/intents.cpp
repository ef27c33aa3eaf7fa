/*
 * Carries one intent across a process boundary and its response back. hostHandleIntent writes the
 * intent as a binary property list, runs the extension program with the step as its one argument,
 * and reads an integer "code" from the output. Inside that program INExtensionMain checks the
 * arguments, then the input, then looks for a handler, and blocks until the handler's completion
 * is called. What goes wrong there leaves as an exit status, which reaches the host's caller as
 * kINErrorFailed.
 */
#include "platform/intents/intents.h"

#include <condition_variable>
#include <mutex>

#include "platform/base/program_answer.h"
#include "platform/primlib/plist.h"

namespace tessel::intents {

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitBadIntent = 65;
constexpr int kExitNoHandler = 69;
constexpr int kExitWriteFailed = 74;
constexpr size_t kMaximumIntent = 1u << 20;

prim::Ref<prim::Error> intentsError(int64_t code, std::string why) {
    return prim::makeError(kINIntentsErrorDomain, code, std::move(why));
}

} // namespace

prim::Ref<prim::Dictionary> INPerson::dictionary() const {
    return prim::dict({{"displayName", displayName}, {"handle", handle}});
}

std::optional<INPerson> INPerson::fromValue(const prim::Ref<prim::Value>& value) {
    auto d = prim::cast<prim::Dictionary>(value);
    if (!d) return std::nullopt;
    auto handle = d->get("handle");
    auto name = d->get("displayName");
    // An absent key is accepted and becomes empty text below, but a key of another type refuses
    // the whole value: {"handle": 1} gives none, {"handle": "a@b"} a person with an empty name.
    if ((handle && !prim::cast<prim::String>(handle)) || (name && !prim::cast<prim::String>(name))) return std::nullopt;
    return INPerson{d->getString("displayName").value_or(""), d->getString("handle").value_or("")};
}

int INExtensionMain(int argc, char** argv, const INExtensionMaker& maker) {
    if (argc != 2 || !maker) return kExitUsage;
    const std::string step = argv[1];
    if (step != "confirm" && step != "handle") return kExitUsage;
    auto input = process::readStandardInput(kMaximumIntent);
    if (!input || input->empty()) return kExitBadIntent;
    auto value = prim::readPlist(std::span<const uint8_t>(*input));
    // Each lookup passes its null on, so unreadable bytes, a value that is no dictionary and a
    // missing class all end at the one check below.
    auto intent = value ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
    auto intentClass = intent ? intent->getString(kINIntentClassKey) : std::nullopt;
    if (!intentClass) return kExitBadIntent;
    auto extension = maker();
    INIntentHandler* handler = extension ? extension->handlerForIntent(*intentClass) : nullptr;
    if (!handler) return kExitNoHandler;
    // A handler may answer on another thread; the step ends with its answer.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<INIntentResponse> response;
    auto completion = [&](INIntentResponse r) {
        // Notifying under the lock keeps the waiting thread from returning, and destroying cv,
        // while the first answer is still using it.
        std::lock_guard lock(mu);
        if (!response) response = r;
        cv.notify_all();
    };
    if (step == "confirm") handler->confirm(intent, completion);
    else handler->handle(intent, completion);
    // Taken only after the handler was called: a handler that answers before it returns locks mu
    // itself and would deadlock. The predicate then finds that early answer without sleeping.
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return response.has_value(); });
    auto bytes = prim::writePlist(*prim::dict({{"code", response->code}}), prim::PlistFormat::Binary);
    return bytes && process::writeStandardOutput(*bytes) ? 0 : kExitWriteFailed;
}

prim::Result<INIntentResponse> hostHandleIntent(const std::filesystem::path& program,
                                                const prim::Ref<prim::Dictionary>& intent, INIntentStep step,
                                                std::chrono::milliseconds timeLimit) {
    auto input = intent ? prim::writePlist(*intent, prim::PlistFormat::Binary)
                        : prim::Result<std::vector<uint8_t>>(intentsError(kINErrorBadAnswer, "no intent"));
    // A null intent ends here too, so it is reported as kINErrorNotStarted and no program runs.
    if (!input) return intentsError(kINErrorNotStarted, "the intent cannot be written");
    process::ProgramAnswerLimits limits;
    limits.timeLimit = timeLimit;
    limits.maximumAnswer = 1u << 16;
    auto answer = process::runProgramForAnswer(program, {step == INIntentStep::Confirm ? "confirm" : "handle"}, *input,
                                               limits);
    switch (answer.status) {
    case process::ProgramAnswer::kAnswered: break;
    case process::ProgramAnswer::kNotStarted:
    case process::ProgramAnswer::kRefused: return intentsError(kINErrorNotStarted, answer.why);
    case process::ProgramAnswer::kTimedOut: return intentsError(kINErrorTimedOut, answer.why);
    case process::ProgramAnswer::kTooLarge: return intentsError(kINErrorBadAnswer, answer.why);
    case process::ProgramAnswer::kFailed: return intentsError(kINErrorFailed, answer.why);
    }
    auto value = prim::readPlist(std::span<const uint8_t>(answer.bytes));
    auto d = value ? prim::cast<prim::Dictionary>(value.value()) : nullptr;
    // Other keys in the answer are ignored.
    auto code = d ? d->getInt("code") : std::nullopt;
    if (!code) return intentsError(kINErrorBadAnswer, program.string() + " answered no response");
    return INIntentResponse{*code};
}

} // namespace tessel::intents
