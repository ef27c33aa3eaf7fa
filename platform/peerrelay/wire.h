// What the PeerRelay library and its hub say to each other: Hopwire
// dictionaries over the hub's SOCK_SEQPACKET socket.
//   client -> hub  {op: "hello", service, device}       once, first
//                  {op: "send", id, to, data}
//   hub -> client  {op: "nearby", devices: [identifier]} other devices of the service now connected
//                  {op: "incoming", from, data}
//                  {op: "result", id, success, code}     one per send
// Devices signed into an account add, in their hello, the account and what
// they say of themselves; the hub keeps them as members of the account
// until they leave (sign out), and tells them, instead of "nearby":
//   client -> hub  {op: "hello", service, device, account, properties: {...}}
//                  {op: "leave"}                         signed out
//   hub -> client  {op: "members", devices: [{device, properties...}]} the other members
// Sends between devices of an account go only to members of that account.
#pragma once

namespace tessel::peerrelay::wire {

inline constexpr const char* kOp = "op";
inline constexpr const char* kOpHello = "hello";
inline constexpr const char* kOpSend = "send";
inline constexpr const char* kOpNearby = "nearby";
inline constexpr const char* kOpIncoming = "incoming";
inline constexpr const char* kOpResult = "result";
inline constexpr const char* kService = "service";
inline constexpr const char* kDevice = "device";
inline constexpr const char* kDevices = "devices";
inline constexpr const char* kId = "id";
inline constexpr const char* kTo = "to";
inline constexpr const char* kFrom = "from";
inline constexpr const char* kData = "data";
inline constexpr const char* kSuccess = "success";
inline constexpr const char* kCode = "code";
inline constexpr const char* kOpLeave = "leave";
inline constexpr const char* kOpMembers = "members";
inline constexpr const char* kAccount = "account";
inline constexpr const char* kProperties = "properties";
inline constexpr const char* kName = "name";
inline constexpr const char* kModel = "model";
inline constexpr const char* kProduct = "product";
inline constexpr const char* kVersion = "version";
inline constexpr const char* kBuild = "build";
inline constexpr const char* kNimbra = "nimbra";

} // namespace tessel::peerrelay::wire
