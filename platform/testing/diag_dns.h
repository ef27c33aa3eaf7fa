// The DNS messages the diagnostics test network's own probe sends and
// reads: an A query of one name, and the IPv4 addresses of a reply to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessel::testing::diag_dns {

// The query (recursion desired, class IN); empty for a name with an empty
// or over-long label.
std::string query(uint16_t id, const std::string& name);

// The A records of a reply to query `id`, checked against the reply's own
// length throughout; empty for an error, another id or a bad reply.
std::vector<std::string> answers(const uint8_t* reply, size_t size, uint16_t id);

} // namespace tessel::testing::diag_dns
