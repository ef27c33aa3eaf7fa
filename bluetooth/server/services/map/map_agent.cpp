/*
 * Turns the message service's events into calls on a MAPMessageListener and formats the local
 * times that messages and listings carry. An event arrives in messageReceived and goes through
 * MAPDeliverServiceEvent, a free function that works without a connection. Missing or mistyped
 * arguments become empty texts and the epoch date, so a message is still built. The agent
 * subscribes on construction and again after an interruption, and it ends only through shutdown.
 */
#include "bluetooth/server/services/map/map_agent.h"

#include <cmath>
#include <ctime>

#include "platform/log/log.h"

namespace kelp {

namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.MAP");

namespace hw = tessel::hopwire;

// Our Hopwire dates count seconds from 2001.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// A null dictionary, a missing key and a null string all give an empty text, so callers need no
// checks of their own.
std::string stringOf(const hw::Dictionary* d, const char* key) {
    const char* s = d != nullptr ? d->getString(key) : nullptr;
    return s != nullptr ? s : "";
}

// Whole seconds since 1970, the fraction dropped; a date out of range (or
// not a number) counts as 0.
int64_t secondsSince1970(double secondsSince2001) {
    // A date of 0.75 gives 978307200. An infinite or NaN input passes through the sum and is
    // caught by the next test, which must come before the cast: converting a double outside the
    // int64_t range is undefined.
    const double s = std::trunc(secondsSince2001 + kSecondsFrom1970To2001);
    if (!std::isfinite(s) || s >= 9.2e18 || s <= -9.2e18) return 0;
    return static_cast<int64_t>(s);
}

} // namespace

void MAPFormatLocalTime(int64_t seconds, char out[16]) {
    const time_t t = static_cast<time_t>(seconds);
    // Fifteen characters and the NUL fill `out` exactly. strftime returns 0 when the text does not
    // fit, so comparing with 15 catches that as well as a shorter result.
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr || std::strftime(out, 16, "%Y%m%dT%H%M%S", &local) != 15) {
        // A year of more than four digits does not fit: the epoch instead.
        const time_t zero = 0;
        localtime_r(&zero, &local);
        std::strftime(out, 16, "%Y%m%dT%H%M%S", &local);
    }
}

std::unique_ptr<MAPMessage> MAPMessageFromAddedEvent(const hw::Ref<hw::Object>& arguments) {
    auto args = tessel::prim::cast<hw::Dictionary>(arguments);
    const hw::Dictionary* d = args.get();
    int64_t seconds = 0;
    if (d != nullptr)
        if (auto date = d->get<hw::Date>("kDate")) seconds = secondsSince1970(date->value());
    // Without a usable date `seconds` is still 0, so the message gets the epoch in local time.
    char dateText[16] = {};
    MAPFormatLocalTime(seconds, dateText);
    const std::string sender = stringOf(d, "kSender");
    auto message = std::make_unique<MAPMessage>(0, dateText, stringOf(d, "kTitle"), stringOf(d, "kBody"));
    message->sender = sender;
    message->originator.displayName = sender;
    message->originator.familyName = sender;
    message->hasBody = true;
    message->sourceIdentifier = stringOf(d, "kHandle");
    return message;
}

void MAPDeliverServiceEvent(const char* name, const hw::Ref<hw::Object>& arguments, MAPMessageListener* listener) {
    if (name == nullptr || listener == nullptr) return;
    const std::string id = name;
    if (id == "MessageAdded") {
        listener->messageAdded(MAPMessageFromAddedEvent(arguments));
    } else if (id == "MessageUpdated") {
        auto args = tessel::prim::cast<hw::Dictionary>(arguments);
        // Only the id and the new body are passed on; the listener finds the stored message
        // itself.
        listener->messageUpdated(stringOf(args.get(), "kHandle"), stringOf(args.get(), "kBody"));
    }
}

MAPAgent::MAPAgent(MAPMessageListener* listener, std::string serviceName)
    : listener_(listener), connection_(nullptr, this, std::move(serviceName)) {
    // `this` is handed over as the delegate while the members are still being built; listener_ is
    // declared before connection_ and so is already set when events can arrive. The connection is
    // resumed before "Start" is sent.
    connection_.resume();
    start();
}

void MAPAgent::start() { connection_.sendMessage("Start", nullptr); }

void MAPAgent::shutdown() {
    // The agent must live until the cancel callback runs, so deletion happens there; the owner
    // must not use its pointer after shutdown.
    connection_.cancel([this] { delete this; });
}

void MAPAgent::currentTime(char out[16]) { MAPFormatLocalTime(static_cast<int64_t>(std::time(nullptr)), out); }

void MAPAgent::messageReceived(const char* name, const hw::Ref<hw::Object>& arguments) {
    MAPDeliverServiceEvent(name, arguments, listener_);
}

void MAPAgent::connectionInterrupted() {
    kLog.notice("Message service interrupted, subscribing again");
    start();
}

} // namespace kelp
