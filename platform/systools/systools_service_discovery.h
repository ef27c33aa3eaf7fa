// The dns-sd stand-in's registry and output lines. Services are what
// "dns-sd -R" registers below the root, one record file per running
// registrant; "-B" and "-L" print them as the platform's tool does.
#pragma once

#include <string>
#include <vector>

namespace tessel::systools {

struct ServiceRegistration {
    long pid = 0;
    std::string type;     // "_quayside._tcp"
    std::string instance; // any text but a line feed
    std::string host;     // "name.local."
    long port = 0;
    std::vector<std::string> txt;
};

// The registrations of processes still running, oldest registrant first.
std::vector<ServiceRegistration> liveServiceRegistrations();

// The local time as the tool prints it: "%2d:%02d:%02d.%03d".
std::string serviceDiscoveryTimestamp();
// One browse result line: timestamp, "Add" or "Rmv", flags, interface,
// domain, type and the instance name, which may hold blanks.
std::string serviceDiscoveryBrowseLine(bool added, bool moreComing, const ServiceRegistration& registration);
// A lookup's answer: where the instance is reached, then its TXT entries.
std::string serviceDiscoveryLookupText(const ServiceRegistration& registration);

} // namespace tessel::systools
