// Intents stand-in: the platform's intents (requests a voice assistant
// makes of an application), their persons and responses, and the
// extension program that handles them.
//
// An intent travels as a property-list dictionary with its class under
// "class"; an extension program is started by the host with one argument,
// the step ("confirm" or "handle"), gets the intent on standard input and
// answers the response, {"code": <integer>}, on standard output.
//
//   int main(int argc, char** argv) {
//       return intents::INExtensionMain(argc, argv, [] { return std::make_unique<MyExtension>(); });
//   }
//   auto code = intents::hostHandleIntent(program, intent.dictionary(), intents::INIntentStep::Handle);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/primlib/error.h"
#include "platform/primlib/values.h"

namespace tessel::intents {

inline constexpr const char* kINIntentClassKey = "class";
inline constexpr const char* kINIntentsErrorDomain = "com.corvex.Intents";
enum INIntentsError : int64_t {
    kINErrorNotStarted = 1, // the extension could not be run
    kINErrorTimedOut = 2,
    kINErrorBadAnswer = 3,  // its answer is not a response
    kINErrorFailed = 4,     // it ended with a failure (no handler for the intent among them)
};

// A person an intent names: how they are shown, and their handle (here an
// e-mail address).
struct INPerson {
    std::string displayName;
    std::string handle;

    prim::Ref<prim::Dictionary> dictionary() const;
    // None when `value` is not a person's dictionary.
    static std::optional<INPerson> fromValue(const prim::Ref<prim::Value>& value);
};

// What a handler answers for one step: a code of the intent's own.
struct INIntentResponse {
    int64_t code = 0;
};

enum class INIntentStep { Confirm, Handle };

// What an extension's handler implements; `intent` is the intent's
// dictionary, of a class the handler said it handles.
class INIntentHandler {
public:
    virtual ~INIntentHandler() = default;
    virtual void confirm(const prim::Ref<prim::Dictionary>& intent, std::function<void(INIntentResponse)> completion) = 0;
    virtual void handle(const prim::Ref<prim::Dictionary>& intent, std::function<void(INIntentResponse)> completion) = 0;
};

class INExtension {
public:
    virtual ~INExtension() = default;
    // The handler of an intent of `intentClass`, or none.
    virtual INIntentHandler* handlerForIntent(const std::string& intentClass) = 0;
};

using INExtensionMaker = std::function<std::unique_ptr<INExtension>()>;

// Exit status 0 with the response; 64 usage, 65 an input that is not an
// intent, 69 no handler for it, 74 the response could not be written.
int INExtensionMain(int argc, char** argv, const INExtensionMaker& maker);

// The host's side: runs the extension for one step of `intent`.
prim::Result<INIntentResponse> hostHandleIntent(const std::filesystem::path& program,
                                                const prim::Ref<prim::Dictionary>& intent, INIntentStep step,
                                                std::chrono::milliseconds timeLimit = std::chrono::seconds(60));

} // namespace tessel::intents
