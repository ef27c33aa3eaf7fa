// Two stacks over two simulated controllers on one air: this process's
// stack and the l2cap_test_peer program's. Both ends speak the same small
// line protocol, so a test drives its own stack and the peer alike:
//
//   commands (one reply line each, "> NAME STATUS [VALUES]"):
//     connectable                    page scan on; then "connectable-done STATUS STATE"
//     address                        "> address 0 AA:BB:CC:DD:EE:FF"
//     accept PSM [basic|ertm]        register PSM; connect indications accepted (in
//                                    enhanced retransmission mode, mandatory, with ertm)
//     echo-data on|off               received channel data is written back (in order,
//                                    one write in progress per channel)
//     open ADDRESS PSM [basic|ertm]  "> open STATUS CID"
//     open ADDRESS PSM basic-queue16 as open in basic mode with ertm's 16-frame transmit queue
//     accept-service PSM UUID        as accept (basic mode), the channels naming the
//                                    service UUID (16 or 32 bits) for their security
//     open-service ADDRESS PSM UUID  as open, the channel naming the service UUID
//     send CID HEX                   "> send STATUS"
//     close CID                      "> close STATUS"
//     echo ADDRESS HEX               Echo Request
//     info ADDRESS TYPE              Information Request
//     drop ADDRESS                   disconnect the ACL (reason 0x13)
//     links                          "> links 0 N" live ACL links
//     acl-connect ADDRESS            an ACL connect request of the device manager; the
//                                    link's reference is kept: "acl-connected ADDRESS STATUS"
//     acl-release ADDRESS            gives that reference back
//     name ADDRESS                   remote name request: "name ADDRESS STATUS NAME"
//     class MAJOR MINOR              the local device class (major in bits 8 to 12)
//     service-class add|remove BITS  a reference on major service class bits (16 to 23)
//     remote-class ADDRESS           "> remote-class 0 0xCCCCCC", the class of device the
//                                    device manager holds for the link to ADDRESS
//     become-master                  the device manager's become-master pass
//     link-info ADDRESS              "> link-info 0 ROLE SLOTS": the link's role (0
//                                    master) and supervision time-out in force
//     lsto-min ADDRESS MS            the link's supervision time-out floor
//     lsto ADDRESS SLOTS             writes the link's supervision time-out
//     lsto-read ADDRESS              the controller's: "lsto ADDRESS STATUS SLOTS"
//     sniff ADDRESS MAX MIN          Sniff Mode on the link (slots)
//     power-policy ADDRESS KIND INTERVAL DELAY  the link's power-saving policy (kind 0 none,
//                                    1 stay active, 2 sniff now, 3 automatic sniff after
//                                    DELAY seconds; INTERVAL in slots)
//     link-mode ADDRESS              "> link-mode 0 MODE INTERVAL" (0 active, 2 sniff)
//     discoverable MODE              0 not, 1 limited, 2 general: "discoverable-done STATUS"
//     inquiry LENGTH                 general inquiry (1.28 s units): "inquiry-result ADDRESS
//                                    0xCCCCCC" for each answer, then "inquiry-done STATUS"
//     sco-app accept|reject          the voice application: incoming requests are
//                                    answered so ("sco-request ADDRESS" first); its events
//                                    "sco-connected STATUS HANDLE LINKTYPE" (255: no link),
//                                    "sco-disconnected REASON", "sco-data HEX", "sco-completed N"
//     sco-flow on|off                Write Synchronous Flow Control Enable: "sco-flow-done STATUS"
//     sco-connect ADDRESS            a voice link (eSCO, falling back to SCO)
//     sco-send ADDRESS HEX           one SCO packet on the device's voice link
//     sco-disconnect ADDRESS         takes the device's voice link down
//     blacklist on|off               refuse every incoming ACL request
//     test-mode on|off               the device manager ignores Connection Complete
//     sdp-add-spp CHANNEL NAME       offer a serial-port record ("> sdp-add-spp 0 HANDLE")
//     sdp-search ADDRESS UUID16      service search over PSM 1
//     rfcomm-find ADDRESS UUID16     RFCOMM server channel of a service, through SDP
//     rfcomm-listen CHANNEL          register an RFCOMM server channel ("> rfcomm-listen 0
//                                    CHANNEL"); its incoming links are accepted
//     rfcomm-connect ADDRESS CHANNEL [UUID]  RFCOMM link to the peer's server channel (a
//                                    session on PSM 3 first when there is none), naming the
//                                    service UUID for its security: "> rfcomm-connect
//                                    STATUS HANDLE", then "rfcomm-connected"
//     rfcomm-send HANDLE HEX         one write (segmented to the frame size); one at a time
//                                    per link: "> rfcomm-send STATUS", then "rfcomm-write-done"
//     rfcomm-close HANDLE            DISC on the link: "> rfcomm-close STATUS"
//     le-advertise on|off            LE Set Advertising Parameters (connectable, 20 ms, from
//                                    GAP's local address), Set Advertising Data (general
//                                    discoverable, name "peer") and Set Advertise Enable:
//                                    "le-advertise-done STATUS"
//     le-connect ADDRESS [random]    an LE connection attempt to a public (or random)
//                                    address, through the LE stack (30 ms interval, no latency)
//     le-irk HEX                     the local identity resolving key (16 bytes)
//     le-identity ADDRESS TYPE HEX   a peer's identity address and resolving key
//     le-address TYPE                LE GAP's local address of TYPE (0 public, 1 static, 2
//                                    non-resolvable, 3 resolvable; rotating): "> le-address 0
//                                    TYPE ADDRESS", then "le-local-address" once it is set
//     le-refresh                     a new private address now: "> le-refresh 0 TYPE ADDRESS"
//     le-discover active|passive [limited] [whitelist]  GAP discovery (observer role),
//                                    duplicates filtered, with whitelist only of devices on the
//                                    white list: "le-discovery-started", then "le-found ..."
//     le-discover-stop               "le-discovery-stopped STATUS"
//     le-cancel                      cancel the attempt: "le-attempt-ended STATUS"
//     le-advertise-filtered          connectable advertising (GAP's flags, name "peer") taking
//                                    scan and connection requests only from the white list
//     le-white add|remove ADDRESS [random]  a white-list change: "le-white-added ADDRESS
//                                    STATUS" / "le-white-removed ADDRESS STATUS" once completed
//     le-white clear                 the whole white list
//     le-auto-connect                central role; an attempt to any device of the white list
//     le-test rx CHANNEL | tx CHANNEL LENGTH TYPE | end | state  direct test mode; the end:
//                                    "le-test-ended STATUS PACKETS"; state: "> le-test 0
//                                    ACTIVE PENDING" (1 receiver, 2 transmitter)
//     le-update ADDRESS MIN MAX LATENCY TIMEOUT  parameter update (1.25 ms and 10 ms
//                                    units): as master the controller's, as slave a request on the
//                                    signalling channel; "le-updated HANDLE INTERVAL LATENCY TIMEOUT"
//     le-links                       "> le-links 0 N [HANDLE@ADDRESS …]" live LE links (a
//                                    test polls it for the link to come up)
//     le-accept PSM [CREDITS EVERY]  register an LE SPSM; connect indications accepted with
//                                    CREDITS initial credits (10), returned each EVERY
//                                    received PDUs (5; 0: never)
//     le-open ADDRESS PSM [CREDITS EVERY]  LE credit-based channel: "> le-open STATUS CID";
//                                    data with send, events as for other channels
//     le-close CID                   LE Disconnection Request
//     le-drop ADDRESS                disconnect the LE link (reason 0x13)
//     le-flood CID COUNT             COUNT one-PDU SDUs of 8 bytes straight to HCI, credits
//                                    or not: "> le-flood STATUS SENT"
//     lea-init                       the LE audio control protocol on CIDs 0x002A and 0x002B
//     lea-version ADDRESS            a version PDU to the LE link's peer
//     lea-send ADDRESS HEX           one control PDU as it is (opcode first)
//     lea-audio ADDRESS HEX TRAILING channel|raw|fill  audio with its trailing byte on CID
//                                    0x002B or as raw ACL data; fill: as many packets as the
//                                    queue takes at once ("> lea-audio 0 SENT")
//     ignore-config on|off           received Configuration Requests are dropped
//                                    before L2CAP sees them ("config-req-dropped")
//     drop-iframes CID SEQ[,SEQ…]    the next received I-frame of each TxSeq on local
//                                    CID is dropped before the mode layer ("iframe-dropped
//                                    CID SEQ"); a TxSeq listed twice is dropped twice
//     raw-sink CID BYTES             frames to CID are counted and swallowed before
//                                    L2CAP: "rx-done N" each time BYTES arrived
//     bulk CID COUNT SIZE            COUNT writes of SIZE bytes, each started by the
//                                    last one's completion: "bulk-done CID STATUS"
//     trace-rx on|off                every whole received PDU is shown: "rx CID HEX"
//     hci-trace-flush                the HCI trace written so far: "> hci-trace-flush 0 PATH"
//     quiet-data BYTES               received data is counted, not printed: "rx-done N"
//                                    each time BYTES have arrived (0: print again)
//     quit                           the peer stops its stack and exits
//     sdp-hold on|off                received SDP requests are dropped before L2CAP (the
//                                    remote never answers): "sdp-request-held CID" each
//     hold-psm PSM on|off            received Connection Requests for PSM are dropped (the
//                                    channel never opens): "conn-req-held PSM" each
//     sec-entity IO yes|no [LEVEL]   registers the test's security entity: IO capability IO,
//                                    confirmations accepted or refused, every service at LEVEL
//                                    (2); bondable; link keys kept in memory
//     secure ADDRESS                 enforces the level on the link: "secured ADDRESS STATUS"
//     sec-key ADDRESS HEX TYPE|forget  sets (or forgets) the stored link key of a device
//     sec-passkey ADDRESS VALUE      answers the device's passkey request with VALUE
//     sec-pin PIN|none               the PIN (1 to 16 characters) the entity answers PIN
//                                    requests with; none (the start): refused
//     sec-link ADDRESS               "> sec-link 0 STATE MODE TYPE": the security record's state,
//                                    the link's encryption mode, the stored key's type (or -)
//   events (any time, on the stack thread):
//     connect-ind PSM CID | connected CID INMTU OUTMTU STATUS | data CID HEX
//     ind-encryption PSM MODE (the link's encryption mode when the request came)
//     write-done CID LENGTH STATUS | disconnected CID REASON
//     echo-rsp STATUS HEX | info-rsp TYPE STATUS HEX
//     sdp-handles STATUS HANDLE,… | sdp-closed REASON | rfcomm-found STATUS CHANNEL NAME
//     config-req-dropped | iframe-dropped CID SEQ | rx-done BYTES | rx CID HEX
//     bulk-done CID STATUS | le-advertise-done STATUS
//     le-connected ADDRESS HANDLE STATUS | le-ready HANDLE STATUS TXOCTETS RXOCTETS
//     le-disconnected HANDLE REASON | le-attempt-ended STATUS
//     le-updated HANDLE INTERVAL LATENCY TIMEOUT | le-local-address TYPE ADDRESS
//     le-found ADDRESS TYPE FLAGS NAME | le-discovery-started | le-discovery-stopped STATUS
//     le-white-added ADDRESS STATUS | le-white-removed ADDRESS STATUS | le-test-ended STATUS PACKETS
//     lea-version VERSION COMPANY HARDWARE SOFTWARE | lea-error OPCODE CODE | lea-volume VOLUME
//     lea-audio HEX
//     rfcomm-connect-ind HANDLE CHANNEL | rfcomm-connected HANDLE STATUS FRAMESIZE
//     rfcomm-data HANDLE HEX | rfcomm-write-done HANDLE LENGTH STATUS | rfcomm-closed HANDLE REASON
//     pairing-started ADDRESS | paired ADDRESS STATUS | confirm ADDRESS VALUE | key ADDRESS TYPE
//     encryption ADDRESS MODE | secured ADDRESS STATUS | passkey-request ADDRESS
//     passkey-shown ADDRESS VALUE | pin-request ADDRESS
//
// Numbers are decimal (RFCOMM link handles too: session * 256 + DLCI) except CIDs
// and PSMs, which are hexadecimal ("0x40").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/stack/support/support.h"

namespace l2cap_test {

using namespace std::chrono_literals;

// ---- Text helpers -----------------------------------------------------------------------

std::string toHex(const uint8_t* data, size_t length);
std::vector<uint8_t> fromHex(std::string_view hex);
std::string formatAddress(const uint8_t address[6]);
// "AA:BB:CC:DD:EE:FF", most significant first; false when malformed.
bool parseAddress(std::string_view text, uint8_t address[6]);
std::vector<std::string> splitWords(std::string_view line);
// "0x" and at most four hex digits.
std::string hex16(unsigned value);
// A number word of a command: decimal, "0x" hexadecimal or "0" octal.
unsigned parseNumber(const std::string& word);
// A command's reply line: "> NAME STATUS", then its values.
std::string reply(const std::string& name, ZB_STATUS status, const std::string& values = {});

// ---- One stack's endpoint ------------------------------------------------------------------

// Where events go: the peer prints them, a test keeps them.
using EventSink = std::function<void(const std::string&)>;
void setEventSink(EventSink sink);
// Runs one command against this process's stack (the caller holds the
// stack lock); answers its reply line.
std::string runCommand(std::string_view line);
// An event line from outside this file (the layers above L2CAP add commands).
void emitEvent(const std::string& event);
// Commands of the layers above: the reply line of a command it knows, empty
// for one it does not. At most one; its file installs it while the program starts.
using CommandExtension = std::string (*)(const std::vector<std::string>& words);
void setCommandExtension(CommandExtension extension);
// One more, tried after that one (up to sixteen; a layer whose commands
// join another's, like the accessory pairing protocol's).
void addCommandExtension(CommandExtension extension);

// Starts this process's stack over the virtual controller files of
// controller `id` (the HCI chain included); the status of the start.
ZB_STATUS startStack(const std::string& controllerId);
void stopStack();
// L2CAP's signalling response and configuration time-outs (100 ms ticks; 0
// keeps the default) for the next startStack. The peer takes them as
// "--response-timeout TICKS" and "--config-timeout TICKS"; with "--trace PATH"
// it writes its HCI trace to PATH (a new file), keeping audio payloads whole
// with "--trace-raw-audio" and HID reports whole with "--trace-hid".
void setL2capTimeouts(uint16_t responseTicks, uint16_t configTicks);
// The baseline of the channel benchmarks: COUNT ACL packets, each one whole
// basic frame of SIZE payload bytes to `cid`, written straight to HCI on the
// link to `address` as fast as the controller's buffers allow (takes the
// stack lock itself).
ZB_STATUS sendRawAcl(const std::string& address, uint16_t cid, size_t count, uint16_t size);
// The same on the LE link to `address` (a public address), the
// controller's LE buffers pacing it.
ZB_STATUS sendRawLe(const std::string& address, uint16_t cid, size_t count, uint16_t size);

// ---- Lines in arrival order, waited for by prefix ------------------------------------------------

class LineLog {
public:
    void push(std::string line);
    // The first unconsumed line starting with `prefix` (taken out), or empty
    // after `limit`.
    std::string take(std::string_view prefix, std::chrono::milliseconds limit = 10s);
    // How many unconsumed lines start with `prefix` right now.
    size_t count(std::string_view prefix);
    // Forgets the unconsumed lines starting with `prefix`.
    void drop(std::string_view prefix);
    // A reader fills the log while it waits (the peer's pipe); null when
    // another thread pushes.
    void setPump(std::function<bool(std::chrono::milliseconds)> pump) { pump_ = std::move(pump); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    std::function<bool(std::chrono::milliseconds)> pump_;
};

// ---- The test's side -------------------------------------------------------------------------

// The test process's stack, its events in a LineLog.
class LocalStack {
public:
    LocalStack();
    ~LocalStack();
    ZB_STATUS start(const std::string& controllerId) { return startStack(controllerId); }
    // Runs a command under the stack lock; its reply line.
    std::string command(std::string_view line);
    LineLog& events() { return events_; }

private:
    LineLog events_;
};

// The peer program's main: the options above, "ready ADDRESS", then one
// command a line on standard input until its end or "quit". A program that
// plays a richer peer installs its command extensions, then calls this.
int peerMain(int argc, char** argv);

// `l2cap_test_peer --controller ID` (or another program over peerMain), its
// standard input and output on pipes. Killed (and waited for) when the
// object goes; never outlives the test.
class PeerProcess {
public:
    // `options`: more of the peer's command-line options (its time-outs).
    explicit PeerProcess(const std::string& controllerId, const std::vector<std::string>& options = {},
                         const std::string& program = "l2cap_test_peer");
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // True once the peer said "ready"; its address in `address`.
    bool waitReady(std::string* address, std::chrono::milliseconds limit = 15s);
    // What became of a peer that did not say "ready": never started, ended
    // (its status or signal), or still running; so that a failed start
    // tells a peer that died from one that was slow.
    std::string fate();
    // Sends a command and waits for its reply line (empty after `limit`).
    std::string command(std::string_view line, std::chrono::milliseconds limit = 10s);
    LineLog& events() { return events_; }
    // Asks the peer to quit; its exit status (-1 when it had to be killed).
    int quit(std::chrono::milliseconds limit = 5s);

private:
    bool readMore(std::chrono::milliseconds limit);
    void kill();

    pid_t pid_ = -1;
    int forkError_ = 0; // errno of a fork that failed
    int in_ = -1;   // the peer's standard input
    int out_ = -1;  // the peer's standard output
    std::string partial_;
    LineLog events_;
};

// The reply's words after "> NAME": [0] the status, then the values.
std::vector<std::string> replyValues(const std::string& reply);
// The status of a reply line; ZB_STATUS_NONE when malformed.
ZB_STATUS replyStatus(const std::string& reply);

// Reading an HCI trace back with a capture tool (tshark).
bool haveTshark();
// tshark's lines for `arguments` over `trace`; a run tshark does not finish is tried again.
std::vector<std::string> tshark(const std::string& trace, const std::string& arguments);
// The distinct values of one field, split at tshark's commas.
std::set<std::string> fieldValues(const std::string& trace, const std::string& field);
std::string joined(const std::set<std::string>& values);

} // namespace l2cap_test
