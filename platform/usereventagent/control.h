// The host program's control socket, so that tools and tests can see and
// run the background activities of its agents:
//
//   "activities"        -> the registered identifiers, one per line
//   "criteria <id>"     -> the activity's criteria as an XML property list,
//                          or "none"
//   "run <id>"          -> runs it now and waits for its handler: "ok", or
//                          "none" when it is not registered
//   anything else       -> "error"
//
// One request and one answer per packet (SOCK_SEQPACKET) at
// controlSocketPath(); only processes of the host's own user are served.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/fd.h"

namespace tessel::usereventagent {

std::filesystem::path controlSocketPath();

// The answer to one request (what the server side runs).
std::string answerControlRequest(const std::string& request);

class ControlServer {
public:
    // Listens at controlSocketPath(); null when it cannot.
    static std::unique_ptr<ControlServer> start();
    ~ControlServer();

private:
    explicit ControlServer(UniqueFd listener);
    void serve();
    UniqueFd listener_;
    UniqueFd wake_[2];
    std::thread thread_;
};

// One request; nullopt when the host cannot be reached.
std::optional<std::string> sendControlRequest(const std::string& request);

} // namespace tessel::usereventagent
