#include "platform/btcontroller/controller.h"
#include "platform/btcontroller/mgmt_driver.h"
#include "platform/btcontroller/module_driver.h"
#include "platform/btcontroller/power_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <variant>

#include "platform/btcontroller/air_hub.h"
#include "platform/btcontroller/core_version.h"
#include "platform/btcontroller/frontend.h"
#include "platform/btcontroller/hci.h"
#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/log/log.h"

namespace tessel::btc {

namespace fs = std::filesystem;

namespace {

const log::Logger kLog("com.corvex.btcontroller", "Controller");

constexpr size_t kMaxPendingOutput = 4 * 1024 * 1024;
constexpr size_t kMaxControlLine = 1024;

uint64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<unsigned long> parseNumber(const std::string& s, unsigned long max) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (errno || *end || v > max || s[0] == '-') return std::nullopt;
    return v;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

int g_signalPipe = -1;
void onSignal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe, &c, 1);
}

// Bytes for a descriptor that may not take them all at once.
class OutputQueue {
public:
    void push(std::span<const uint8_t> b) {
        if (pending_.size() + b.size() > kMaxPendingOutput) {
            kLog.error("host does not read: %zu bytes dropped", b.size());
            return;
        }
        pending_.insert(pending_.end(), b.begin(), b.end());
    }
    bool empty() const { return pending_.empty(); }
    void clear() { pending_.clear(); }
    // False on a write error other than "try again".
    bool flush(int fd) {
        while (!pending_.empty()) {
            ssize_t n = ::write(fd, pending_.data(), pending_.size());
            if (n > 0) {
                pending_.erase(pending_.begin(), pending_.begin() + n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
            return false;
        }
        return true;
    }

private:
    Bytes pending_;
};

} // namespace

fs::path controlSocketPath(const std::string& id) { return paths::runDir() / "btcontroller" / (id + ".ctl"); }
fs::path ptyPathFile(const std::string& id) { return paths::runDir() / "btcontroller" / (id + ".pty"); }

// ---- options ---------------------------------------------------------------

std::variant<ControllerOptions, std::string> parseControllerOptions(const std::vector<std::string>& args) {
    ControllerOptions o;
    bool nameSet = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        auto opcodeOf = [](const std::string& s) { return parseNumber(s, 0xFFFF); };
        if (a == "--id") {
            auto v = value();
            if (!v || !paths::isSafeComponent(*v)) return "--id needs a plain name";
            o.id = *v;
        } else if (a == "--address") {
            auto v = value();
            auto addr = v ? parseAddress(*v) : std::nullopt;
            if (!addr) return "--address needs an address like 00:11:22:33:44:55";
            o.config.address = *addr;
        } else if (a == "--name") {
            auto v = value();
            if (!v || v->size() > 248) return "--name needs a name of at most 248 bytes";
            o.config.name = *v;
            nameSet = true;
        } else if (a == "--virt") {
            o.frontEnd = ControllerOptions::FrontEnd::Virtual;
            if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) o.virtualPath = args[++i];
        } else if (a == "--pty") {
            o.frontEnd = ControllerOptions::FrontEnd::Pty;
            auto v = value();
            auto f = v ? parseLineFraming(*v) : std::nullopt;
            if (!f) return "--pty needs h4, h4bc, h4ds or h5";
            o.ptyFraming = *f;
        } else if (a == "--usb" || a == "--pcie" || a == "--kpipe") {
            o.frontEnd = ControllerOptions::FrontEnd::Device;
            o.device = a.substr(2);
        } else if (a == "--powered-off") {
            o.poweredOn = false;
        } else if (a == "--pty-link") {
            auto v = value();
            if (!v) return "--pty-link needs a path below TESSEL_ROOT";
            o.ptyLink = *v;
        } else if (a == "--no-air") {
            o.air = false;
        } else if (a == "--air-dir") {
            auto v = value();
            if (!v || v->empty() || (*v)[0] != '/') return "--air-dir needs an absolute directory";
            o.airDir = fs::path(*v).lexically_normal();
        } else if (a == "--no-le") {
            o.config.le = false;
        } else if (a == "--le-only") {
            o.config.bredr = false;
        } else if (a == "--chipset") {
            auto v = value();
            auto n = v ? parseNumber(*v, 3999) : std::nullopt;
            if (!n) return "--chipset needs an id from 0 to 3999";
            o.config.chipset = uint32_t(*n);
        } else if (a == "--power-lines") {
            o.powerLines = true;
        } else if (a == "--module-driver") {
            o.moduleDriver = true;
        } else if (a == "--manufacturer" || a == "--lmp-subversion") {
            // What a chip of a maker reports, for tools that name the chip by it.
            auto v = value();
            auto n = v ? parseNumber(*v, 0xFFFF) : std::nullopt;
            if (!n) return a + " needs a number up to 0xFFFF";
            (a == "--manufacturer" ? o.config.manufacturer : o.config.lmpSubversion) = uint16_t(*n);
        } else if (a == "--no-le-2m") {
            o.config.le2mPhy = false;
        } else if (a == "--refuse-esco") {
            o.config.refuseEsco = true;
        } else if (a == "--legacy-pairing") {
            o.config.legacyPairing = true;
        } else if (a == "--hci-version" || a == "--lmp-version") {
            auto v = value();
            auto n = v ? parseNumber(*v, 0xFF) : std::nullopt;
            if (!n) return a + " needs a number";
            (a == "--hci-version" ? o.config.hciVersion : o.config.lmpVersion) = uint8_t(*n);
        } else if (a == "--core-version") {
            // Versions too, so that the controller says what it plays; a
            // later --hci-version or --lmp-version still changes them.
            auto v = value();
            auto n = v ? parseCoreVersion(*v) : std::nullopt;
            if (!n) return "--core-version needs a version from 1.1 to 5.0, like 4.0";
            o.config.coreVersion = o.config.hciVersion = o.config.lmpVersion = *n;
        } else if (a == "--lack") {
            auto v = value();
            auto n = v ? opcodeOf(*v) : std::nullopt;
            if (!n) return "--lack needs an opcode";
            o.config.lacking.insert(uint16_t(*n));
        } else if (a == "--acl-buffers") {
            // LENGTH:COUNT
            auto v = value();
            auto colon = v ? v->find(':') : std::string::npos;
            auto len = colon != std::string::npos ? parseNumber(v->substr(0, colon), 1024) : std::nullopt;
            auto count = colon != std::string::npos ? parseNumber(v->substr(colon + 1), 0xFFFF) : std::nullopt;
            if (!len || !count || *len == 0 || *count == 0) return "--acl-buffers needs LENGTH:COUNT";
            o.config.aclLength = uint16_t(*len);
            o.config.aclCount = uint16_t(*count);
        } else if (a == "--drop") {
            auto v = value();
            auto n = v ? opcodeOf(*v) : std::nullopt;
            if (!n) return "--drop needs an opcode";
            o.faults.drop.insert(uint16_t(*n));
        } else if (a == "--h5drop" || a == "--h5corrupt") {
            auto v = value();
            auto n = v ? parseNumber(*v, 1000000) : std::nullopt;
            if (!n) return a + " needs a number of frames";
            (a == "--h5drop" ? o.h5Drop : o.h5Corrupt) += unsigned(*n);
        } else if (a == "--stall") {
            o.faults.stall = true;
        } else if (a == "--hw-error-on") {
            auto v = value();
            if (!v) return "--hw-error-on needs OPCODE[:CODE]";
            auto colon = v->find(':');
            auto n = opcodeOf(v->substr(0, colon));
            auto code = colon == std::string::npos ? std::optional<unsigned long>(0) : parseNumber(v->substr(colon + 1), 0xFF);
            if (!n || !code) return "--hw-error-on needs OPCODE[:CODE]";
            o.faults.hwErrorOn[uint16_t(*n)] = uint8_t(*code);
        } else if (a == "--malformed-on") {
            auto v = value();
            if (!v) return "--malformed-on needs OPCODE[:short|truncated]";
            auto colon = v->find(':');
            auto n = opcodeOf(v->substr(0, colon));
            std::string kind = colon == std::string::npos ? "short" : v->substr(colon + 1);
            if (!n || (kind != "short" && kind != "truncated")) return "--malformed-on needs OPCODE[:short|truncated]";
            o.faults.malformedOn[uint16_t(*n)] =
                kind == "short" ? Faults::Malformed::Short : Faults::Malformed::Truncated;
        } else {
            return "unknown option " + a;
        }
    }
    // LE came with 4.0.
    if (o.config.coreVersion < core_version::k4_0) {
        if (!o.config.bredr) return "--le-only needs --core-version 4.0 or later";
        o.config.le = false;
    }
    if ((o.h5Drop || o.h5Corrupt) && !(o.frontEnd == ControllerOptions::FrontEnd::Pty && o.ptyFraming == LineFraming::H5))
        return "--h5drop and --h5corrupt need --pty h5";
    if (!nameSet) o.config.name = "Tessel " + o.id;
    return o;
}

namespace {

// One control line applied to `f`; `core` is the powered controller, null
// while the power is off (then only faults can be set, for the next
// power-on).
std::string applyCommand(Faults& f, Core* core, const BdAddr& address, Framer* framer, const std::string& line);

} // namespace

std::string applyControlCommand(Core& core, Framer* framer, const std::string& line) {
    return applyCommand(core.faults(), &core, core.config().address, framer, line);
}

std::string applyControlCommand(Core& core, const std::string& line) {
    return applyCommand(core.faults(), &core, core.config().address, nullptr, line);
}

namespace {

std::string applyCommand(Faults& f, Core* core, const BdAddr& address, Framer* framer, const std::string& line) {
    auto w = words(line);
    if (!w.empty() && (w[0] == "h5drop" || w[0] == "h5corrupt")) {
        auto n = w.size() == 2 ? parseNumber(w[1], 1000000) : std::nullopt;
        if (!n) return "error: " + w[0] + " N";
        bool drop = w[0] == "h5drop";
        if (!framer || !framer->addFrameFaults(drop ? unsigned(*n) : 0, drop ? 0 : unsigned(*n)))
            return "error: not an H5 line";
        return "ok";
    }
    if (w.empty()) return "error: empty command";
    auto opcodeAt = [&](size_t i) { return i < w.size() ? parseNumber(w[i], 0xFFFF) : std::nullopt; };
    const std::string& cmd = w[0];
    if (cmd == "drop" || cmd == "undrop") {
        auto n = opcodeAt(1);
        if (!n || w.size() != 2) return "error: " + cmd + " OPCODE";
        if (cmd == "drop") f.drop.insert(uint16_t(*n));
        else f.drop.erase(uint16_t(*n));
        return "ok";
    }
    if (cmd == "stall") {
        if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return "error: stall on|off";
        f.stall = w[1] == "on";
        return "ok";
    }
    if (cmd == "hwerror") {
        auto code = w.size() > 1 ? parseNumber(w[1], 0xFF) : std::optional<unsigned long>(0);
        if (!code || w.size() > 2) return "error: hwerror [CODE]";
        if (!core) return "error: the controller is powered off";
        core->sendHardwareError(uint8_t(*code));
        return "ok";
    }
    if (cmd == "hwerror-on") {
        auto n = opcodeAt(1);
        auto code = w.size() > 2 ? parseNumber(w[2], 0xFF) : std::optional<unsigned long>(0);
        if (!n || !code || w.size() > 3) return "error: hwerror-on OPCODE [CODE]";
        f.hwErrorOn[uint16_t(*n)] = uint8_t(*code);
        return "ok";
    }
    if (cmd == "malformed") {
        if (w.size() != 1) return "error: malformed";
        if (!core) return "error: the controller is powered off";
        core->sendMalformedEvent();
        return "ok";
    }
    if (cmd == "malformed-on") {
        auto n = opcodeAt(1);
        std::string kind = w.size() > 2 ? w[2] : "short";
        if (!n || w.size() > 3 || (kind != "short" && kind != "truncated"))
            return "error: malformed-on OPCODE [short|truncated]";
        f.malformedOn[uint16_t(*n)] = kind == "short" ? Faults::Malformed::Short : Faults::Malformed::Truncated;
        return "ok";
    }
    if (cmd == "vendor-event") {
        if (!core) return "error: the controller is powered off";
        return core->vendorEvent(std::vector<std::string>(w.begin() + 1, w.end()));
    }
    if (cmd == "clear") {
        if (w.size() != 1) return "error: clear";
        f = Faults{};
        return "ok";
    }
    if (cmd == "status") {
        std::ostringstream out;
        out << "address " << formatAddress(address) << " stall " << (f.stall ? "on" : "off");
        char buf[8];
        for (uint16_t o : f.drop) {
            std::snprintf(buf, sizeof buf, "0x%04x", o);
            out << " drop " << buf;
        }
        for (auto& [o, c] : f.hwErrorOn) {
            std::snprintf(buf, sizeof buf, "0x%04x", o);
            out << " hwerror-on " << buf << ":" << int(c);
        }
        for (auto& [o, k] : f.malformedOn) {
            std::snprintf(buf, sizeof buf, "0x%04x", o);
            out << " malformed-on " << buf << ":" << (k == Faults::Malformed::Short ? "short" : "truncated");
        }
        return out.str();
    }
    return "error: unknown command " + cmd;
}

} // namespace

// ---- the running program -----------------------------------------------------------

namespace {

class Runner {
public:
    explicit Runner(const ControllerOptions& o) : opts_(o), faults_(o.faults) {
        framer_ = o.frontEnd == ControllerOptions::FrontEnd::Pty ? makeFramer(o.ptyFraming) : makeFramer(LineFraming::H4);
        framer_->setSinks([this](uint8_t t, std::span<const uint8_t> p) { fromHost(t, p); },
                          [this](std::span<const uint8_t> b) { hostOutput(b); });
        if (o.h5Drop || o.h5Corrupt) framer_->addFrameFaults(o.h5Drop, o.h5Corrupt);
        if (o.poweredOn) powerOn();
    }

    int run() {
        int sp[2];
        if (::pipe2(sp, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
        signalRead_.reset(sp[0]);
        signalWrite_.reset(sp[1]);
        g_signalPipe = sp[1];
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
        ::signal(SIGPIPE, SIG_IGN);

        if (!paths::ensureDirectory(paths::runDir() / "btcontroller")) return fail("cannot create the run directory");
        if (!openControl()) return fail("cannot listen on the control socket");
        if (!openFrontEnd()) return 1;
        if (opts_.powerLines && !openPowerLines()) return 1;
        // The kernel's transport driver also serves the management client.
        if (opts_.frontEnd == ControllerOptions::FrontEnd::Device && opts_.device == "kpipe") {
            std::string error;
            if (!mgmt_.open([this](bool on) { on ? powerOn() : powerOff(); }, &error)) return fail(error.c_str());
            mgmtOpen_ = true;
        }
        // On PCIe the Bluetooth module driver, when asked for, resets the
        // function and power-cycles the chip.
        if (opts_.moduleDriver && opts_.frontEnd == ControllerOptions::FrontEnd::Device && opts_.device == "pcie") {
            std::string error;
            auto action = [this](uint32_t selector) {
                // Both leave the chip in its boot ROM: the function's reset
                // restarts the controller, the power cycle the whole chip.
                powerOff();
                powerOn();
                if (selector == ModuleDriver::kFunctionReset && device_) device_->control({"pcie-function-reset"});
            };
            if (!module_.open(action, &error)) return fail(error.c_str());
            moduleOpen_ = true;
        }
        if (opts_.air && core_) {
            uint64_t deadline = monotonicMs() + 10000;
            while (!airFd_ && monotonicMs() < deadline) {
                connectAir();
                if (!airFd_) ::usleep(50 * 1000);
            }
            if (!airFd_) kLog.error("air hub not reachable; going on alone and trying again");
        }
        std::printf("btcontroller ready\n");
        std::fflush(stdout);
        kLog.notice("controller %{public}s ready (%{public}s)", opts_.id.c_str(),
                    formatAddress(opts_.config.address).c_str());
        loop();
        cleanup();
        return 0;
    }

private:
    int fail(const char* what) {
        kLog.error("%{public}s", what);
        std::fprintf(stderr, "btcontroller: %s\n", what);
        return 1;
    }

    // ---- power ----
    // A controller powered off is a chip without power: it answers nothing
    // and is off the air (its peers lose their links); powered on again it
    // starts from its reset state, as a chip does.
    //
    // A line chip that was reset under a host it was serving (its reset or
    // power line driven by someone while the host talked to it) says so
    // when it comes up again, with a Hardware Error event: without it a
    // host would take the fresh chip, which has lost everything the host
    // and the bring-up tool gave it, for the one it had set up.
    static constexpr uint8_t kResetUnderHostCode = 0x01;
    void powerOn() {
        if (core_) return;
        core_ = std::make_unique<Core>(
            opts_.config, [this](uint8_t t, std::span<const uint8_t> p) { toHost(t, p); },
            [this](std::span<const uint8_t> f) { airSend(f); });
        core_->faults() = faults_;
        core_->advanceTo(monotonicMs());
        if (device_) device_->powerChanged(true);
        nextAirAttempt_ = 0;
        if (resetUnderHost_) {
            resetUnderHost_ = false;
            kLog.notice("reset while serving a host: Hardware Error 0x%02x", kResetUnderHostCode);
            core_->sendHardwareError(kResetUnderHostCode);
        }
    }
    void powerOff() {
        if (!core_) return;
        // The bus front-ends report a reset their own way.
        resetUnderHost_ = !device_ && hostSpoke_ && hostAttached_;
        hostSpoke_ = false;
        // What the chip said before it lost power has left it.
        flushAir();
        flushHostOutput();
        faults_ = core_->faults();
        core_.reset();
        airFd_.reset();
        airOut_.clear();
        framer_->lineReset();
        out_.clear();
        if (device_) device_->powerChanged(false);
    }
    void fromHost(uint8_t type, std::span<const uint8_t> packet) {
        if (!core_) return;
        hostSpoke_ = true;
        core_->fromHost(type, packet);
    }
    void toHost(uint8_t type, std::span<const uint8_t> packet) {
        if (device_) device_->toHost(type, packet);
        else framer_->send(type, packet);
    }

    // ---- air ----
    void connectAir() {
        uint64_t now = monotonicMs();
        if (now < nextAirAttempt_) return;
        nextAirAttempt_ = now + 100;
        const fs::path dir = airDirectory(opts_.airDir);
        UniqueFd fd = net::connectSeqpacket(airSocketPath(dir));
        if (!fd) {
            if (now >= nextHubSpawn_) {
                nextHubSpawn_ = now + 2000;
                std::vector<std::string> args{"--root", paths::root().string(), "--air-hub"};
                if (opts_.airDir) {
                    if (!paths::ensureDirectory(dir, 0700)) kLog.error("cannot create the air directory");
                    args.insert(args.end(), {"--air-dir", dir.string()});
                }
                process::spawnDetached(paths::program("btcontroller"), args);
            }
            return;
        }
        airFd_ = std::move(fd);
        Bytes hello = core_->helloFrame();
        ::send(airFd_.get(), hello.data(), hello.size(), MSG_NOSIGNAL);
        kLog.info("on the air");
    }
    // Frames go on the air at the end of the turn that made them, together
    // (flushAir), as host output does.
    void airSend(std::span<const uint8_t> frame) {
        if (!airFd_) return;
        airOut_.add(frame);
    }
    void flushAir() {
        if (airOut_.empty()) return;
        if (!airFd_) {
            airOut_.clear();
            return;
        }
        int error = 0;
        for (size_t refused = airOut_.send(airFd_.get(), MSG_NOSIGNAL, &error); refused > 0; --refused)
            kLog.error("air send failed: %{public}s", std::strerror(error));
    }
    void airReadable() {
        if (!airFd_) return;
        const FrameReader::Result got =
            airIn_.receive(airFd_.get(), SIZE_MAX, [this](std::span<const uint8_t> frame) {
                if (core_) core_->fromAir(frame);
            });
        if (got == FrameReader::Result::Drained) return;
        kLog.error("air hub went away");
        airFd_.reset();
        airOut_.clear();
    }

    // ---- host front-ends ----
    // What the core says to the host is queued and written once per turn of
    // the loop (flushHostOutput), so that the events and data one wake-up
    // brings reach the host in one write and one wake-up of its own.
    void hostOutput(std::span<const uint8_t> b) {
        if (opts_.frontEnd == ControllerOptions::FrontEnd::Virtual && !hostAttached_) return;
        out_.push(b);
    }
    void flushHostOutput() {
        if (out_.empty()) return;
        if (!out_.flush(outFd_.get())) kLog.error("host write failed: %{public}s", std::strerror(errno));
    }

    bool openFrontEnd() {
        switch (opts_.frontEnd) {
        case ControllerOptions::FrontEnd::Virtual: return openVirtual();
        case ControllerOptions::FrontEnd::Pty: return openPty();
        case ControllerOptions::FrontEnd::Device: break;
        }
        device_ = makeDeviceFrontEnd(opts_.device);
        if (!device_) return fail("this front-end is not available"), false;
        device_->setToCore([this](uint8_t t, std::span<const uint8_t> p) { fromHost(t, p); });
        std::string error;
        if (!device_->open(opts_, &error)) {
            device_.reset();
            fail(("cannot open the " + opts_.device + " front-end: " + error).c_str());
            return false;
        }
        if (!core_) device_->powerChanged(false);
        std::printf("%s %s\n", opts_.device.c_str(), opts_.id.c_str());
        return true;
    }

    bool openVirtual() {
        std::string rel = opts_.virtualPath.value_or("dev/" + opts_.id);
        fs::path base;
        try {
            base = paths::resolve(rel);
        } catch (const std::exception&) {
            fail("--virt needs a path below TESSEL_ROOT");
            return false;
        }
        if (!paths::ensureDirectory(base.parent_path())) return fail("cannot create the device directory"), false;
        inPath_ = base.string() + "-in";
        outPathV_ = base.string() + "-out";
        for (const auto& p : {inPath_, outPathV_}) {
            struct stat s {};
            if (::lstat(p.c_str(), &s) == 0 && !S_ISFIFO(s.st_mode)) {
                fail("a file that is not a named pipe is in the way");
                return false;
            }
            if (::mkfifo(p.c_str(), 0660) != 0 && errno != EEXIST) {
                fail("mkfifo failed");
                return false;
            }
        }
        // Read-write, so that the host's reads never see an end while we live
        // and our writes never fail for want of a reader.
        outFd_.reset(::open(outPathV_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!outFd_ || !reopenVirtualInput()) {
            fail("cannot open the virtual controller files");
            return false;
        }
        drainVirtualOutput();
        std::printf("virt %s\n", base.c_str());
        return true;
    }
    bool reopenVirtualInput() {
        inFd_.reset(::open(inPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        return inFd_.valid();
    }
    void drainVirtualOutput() {
        uint8_t buf[4096];
        while (::read(outFd_.get(), buf, sizeof buf) > 0) {}
        out_.clear();
    }
    void virtualReadable() {
        uint8_t buf[4096];
        while (true) {
            ssize_t n = ::read(inFd_.get(), buf, sizeof buf);
            if (n > 0) {
                hostAttached_ = true;
                framer_->received(std::span<const uint8_t>(buf, size_t(n)));
                // A short read emptied the pipe; a host that closed it
                // meanwhile shows at the next poll.
                if (size_t(n) < sizeof buf) return;
                continue;
            }
            // No data but no end either: a writer is there (perhaps a new
            // host already), whatever the poll said before.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            break;
        }
        // Every writer closed: the host has gone; the next one starts afresh.
        kLog.info("host closed the virtual controller files");
        std::printf("host detached\n");
        std::fflush(stdout);
        hostAttached_ = false;
        hostSpoke_ = false;
        framer_->lineReset();
        drainVirtualOutput();
        reopenVirtualInput();
    }

    bool openPty() {
        int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) {
            if (m >= 0) ::close(m);
            fail("cannot make a pseudo-terminal");
            return false;
        }
        inFd_.reset(m);
        char name[128];
        if (::ptsname_r(m, name, sizeof name) != 0) return fail("ptsname failed"), false;
        slavePath_ = name;
        // Holding the slave open keeps the master readable while no host
        // has it open; raw, so that nothing is echoed or translated before
        // the host sets its own line settings.
        slave_.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!slave_) return fail("cannot open the pseudo-terminal"), false;
        termios t {};
        ::tcgetattr(slave_.get(), &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_.get(), TCSANOW, &t);
        outFd_.reset(::dup(m));
        std::string text = slavePath_ + "\n";
        fs::path file = ptyPathFile(opts_.id);
        FILE* f = std::fopen(file.c_str(), "w");
        if (!f) return fail("cannot write the pty path file"), false;
        std::fputs(text.c_str(), f);
        std::fclose(f);
        if (opts_.ptyLink) {
            try {
                fs::path link = paths::resolve(*opts_.ptyLink);
                paths::ensureDirectory(link.parent_path());
                std::error_code ec;
                fs::remove(link, ec);
                fs::create_symlink(slavePath_, link, ec);
                if (ec) return fail("cannot make the pty link"), false;
                linkPath_ = link;
            } catch (const std::exception&) {
                return fail("--pty-link needs a path below TESSEL_ROOT"), false;
            }
        }
        hostAttached_ = true;
        std::printf("pty %s\n", slavePath_.c_str());
        return true;
    }
    void ptyReadable() {
        uint8_t buf[4096];
        while (true) {
            ssize_t n = ::read(inFd_.get(), buf, sizeof buf);
            if (n > 0) {
                framer_->received(std::span<const uint8_t>(buf, size_t(n)));
                continue;
            }
            return;
        }
    }

    // ---- power lines ----
    // The supply is on while neither the power-off nor the reset line is
    // held; the wake line is only recorded.
    bool openPowerLines() {
        std::string error;
        bool ok = lines_.open(
            [this](PowerLines::Line line, bool held) {
                kLog.notice("line %d %{public}s", int(line), held ? "held" : "released");
                if (line == PowerLines::Wake) return;
                if (lines_.held(PowerLines::PowerOff) || lines_.held(PowerLines::Reset)) powerOff();
                else powerOn();
            },
            &error);
        if (!ok) fail(("cannot open the power lines: " + error).c_str());
        return ok;
    }

    // ---- control socket ----
    bool openControl() {
        controlPath_ = controlSocketPath(opts_.id);
        control_ = net::listenUnix(controlPath_);
        return control_.valid();
    }
    void controlReadable(int fd) {
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            controlClients_.erase(fd);
            return;
        }
        std::string& pending = controlClients_[fd].second;
        pending.append(buf, size_t(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            std::string reply = control(line) + "\n";
            kLog.notice("control: %{public}s → %{public}s", line.c_str(), reply.c_str());
            net::writeAll(fd, reply.data(), reply.size());
        }
        if (pending.size() > kMaxControlLine) {
            std::string reply = "error: line too long\n";
            net::writeAll(fd, reply.data(), reply.size());
            controlClients_.erase(fd);
        }
    }

    std::string control(const std::string& line) {
        auto w = words(line);
        if (!w.empty() && w[0] == "power") {
            if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return "error: power on|off";
            if (w[1] == "on") powerOn();
            else powerOff();
            return "ok";
        }
        if (!w.empty() && w[0] == "module-fail" && moduleOpen_) {
            // The module driver's methods fail while on.
            if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return "error: module-fail on|off";
            module_.setFailing(w[1] == "on");
            return "ok";
        }
        if (device_) {
            if (auto reply = device_->control(w)) return *reply;
        }
        std::string reply = core_ ? applyControlCommand(*core_, framer_.get(), line)
                                  // Faults set while the power is off apply from the next power-on.
                                  : applyCommand(faults_, nullptr, opts_.config.address, framer_.get(), line);
        if (!w.empty() && w[0] == "status") {
            if (core_) reply += core_->bringupStatus();
            if (core_) reply += core_->audioStatus();
            if (device_) reply += device_->status();
            if (opts_.powerLines) reply += lines_.status();
            if (mgmtOpen_) reply += mgmt_.status();
            if (moduleOpen_) reply += module_.status();
            reply += core_ ? " power on" : " power off";
        }
        return reply;
    }

    void loop() {
        while (true) {
            uint64_t now = monotonicMs();
            if (core_) core_->advanceTo(now);
            framer_->advanceTo(now);
            if (opts_.air && core_ && !airFd_) connectAir();
            // Everything the last turn and the timers produced, before waiting.
            flushAir();
            flushHostOutput();

            std::vector<pollfd> fds;
            fds.push_back({signalRead_.get(), POLLIN, 0});
            fds.push_back({control_.get(), POLLIN, 0});
            fds.push_back({inFd_.get(), POLLIN, 0});
            fds.push_back({outFd_.get(), short(out_.empty() ? 0 : POLLOUT), 0});
            fds.push_back({airFd_ ? airFd_.get() : -1, POLLIN, 0});
            fds.push_back({device_ ? device_->pollFd() : -1, POLLIN, 0});
            fds.push_back({opts_.powerLines ? lines_.pollFd() : -1, POLLIN, 0});
            fds.push_back({mgmtOpen_ ? mgmt_.pollFd() : -1, POLLIN, 0});
            fds.push_back({moduleOpen_ ? module_.pollFd() : -1, POLLIN, 0});
            for (auto& [fd, c] : controlClients_) fds.push_back({fd, POLLIN, 0});

            uint64_t wake = now + 1000;
            if (core_) {
                if (auto d = core_->nextDeadline()) wake = std::min(wake, *d);
            }
            if (device_) {
                if (auto d = device_->nextDeadline()) wake = std::min(wake, *d);
            }
            if (auto d = framer_->nextDeadline()) wake = std::min(wake, *d);
            if (opts_.air && core_ && !airFd_) wake = std::min(wake, now + 100);
            int timeout = wake > now ? int(wake - now) : 0;
            int n = ::poll(fds.data(), fds.size(), timeout);
            if (n < 0 && errno != EINTR) return;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                while (true) {
                    UniqueFd c = net::acceptUnix(control_.get());
                    if (!c) break;
                    int id = c.get();
                    controlClients_.emplace(id, std::make_pair(std::move(c), std::string()));
                }
            }
            // The lines first: a host that opened one before it wrote finds
            // the chip already switched, as a real supply is.
            if (fds[6].revents) lines_.service();
            if (fds[7].revents) mgmt_.service();
            if (fds[8].revents) module_.service();
            if (fds[2].revents) {
                if (opts_.frontEnd == ControllerOptions::FrontEnd::Virtual) virtualReadable();
                else if (opts_.frontEnd == ControllerOptions::FrontEnd::Pty) ptyReadable();
            }
            if (fds[3].revents & POLLOUT) out_.flush(outFd_.get());
            if (fds[4].revents) airReadable();
            if (fds[5].revents && device_) device_->service();
            if (device_) {
                if (auto d = device_->nextDeadline(); d && *d <= monotonicMs()) device_->service();
            }
            for (size_t i = 9; i < fds.size(); ++i)
                if (fds[i].revents) controlReadable(fds[i].fd);
        }
    }

    void cleanup() {
        if (device_) device_->close();
        if (opts_.powerLines) lines_.close();
        std::error_code ec;
        fs::remove(controlPath_, ec);
        if (opts_.frontEnd == ControllerOptions::FrontEnd::Pty) {
            fs::remove(ptyPathFile(opts_.id), ec);
            if (linkPath_) fs::remove(*linkPath_, ec);
        }
    }

    ControllerOptions opts_;
    std::unique_ptr<Framer> framer_;
    std::unique_ptr<Core> core_;     // null while powered off
    Faults faults_;                  // kept across power cycles
    std::unique_ptr<DeviceFrontEnd> device_;
    PowerLines lines_;
    MgmtDriver mgmt_;
    bool mgmtOpen_ = false;
    ModuleDriver module_;
    bool moduleOpen_ = false;
    UniqueFd signalRead_, signalWrite_;
    UniqueFd airFd_;
    FrameReader airIn_;
    FrameBatch airOut_;
    uint64_t nextAirAttempt_ = 0, nextHubSpawn_ = 0;
    UniqueFd control_;
    fs::path controlPath_;
    std::map<int, std::pair<UniqueFd, std::string>> controlClients_;
    UniqueFd inFd_, outFd_, slave_;
    std::string inPath_, outPathV_, slavePath_;
    std::optional<fs::path> linkPath_;
    bool hostAttached_ = false;
    // A host has talked to the chip since it was last powered up; the chip
    // lost its power under that host.
    bool hostSpoke_ = false;
    bool resetUnderHost_ = false;
    OutputQueue out_;
};

int controlClient(const std::string& id, const std::vector<std::string>& rest) {
    std::string line;
    for (auto& w : rest) line += (line.empty() ? "" : " ") + w;
    auto reply = controlRequest(id, line);
    if (!reply) {
        std::fprintf(stderr, "btcontroller: no controller %s\n", id.c_str());
        return 1;
    }
    std::printf("%s\n", reply->c_str());
    return reply->rfind("error", 0) == 0 ? 1 : 0;
}

} // namespace

std::optional<std::string> controlRequest(const std::string& id, const std::string& line) {
    if (!paths::isSafeComponent(id) || line.find('\n') != std::string::npos) return std::nullopt;
    UniqueFd fd = net::connectUnix(controlSocketPath(id));
    if (!fd) return std::nullopt;
    std::string l = line + "\n";
    if (!net::writeAll(fd.get(), l.data(), l.size())) return std::nullopt;
    std::string reply;
    char c;
    while (true) {
        ssize_t n = ::read(fd.get(), &c, 1);
        if (n == 1 && c != '\n') {
            reply.push_back(c);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? std::optional<std::string>(reply) : std::nullopt;
    }
}

int runController(const ControllerOptions& options) {
    process::setName("btcontroller." + options.id);
    Runner runner(options);
    return runner.run();
}

int controllerMain(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --root DIR comes first when given, so that every path below uses it.
    if (args.size() >= 2 && args[0] == "--root") {
        ::setenv("TESSEL_ROOT", args[1].c_str(), 1);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (!args.empty() && args[0] == "--air-hub") {
        process::setName("btair");
        if (args.size() == 1) return airHubMain();
        if (args.size() == 3 && args[1] == "--air-dir" && !args[2].empty() && args[2][0] == '/')
            return airHubMain(fs::path(args[2]));
        std::fprintf(stderr, "usage: btcontroller [--root DIR] --air-hub [--air-dir DIR]\n");
        return 2;
    }
    if (!args.empty() && args[0] == "--control") {
        if (args.size() < 3) {
            std::fprintf(stderr, "usage: btcontroller --control ID COMMAND...\n");
            return 2;
        }
        return controlClient(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    }
    auto parsed = parseControllerOptions(args);
    if (auto* err = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "btcontroller: %s\n", err->c_str());
        return 2;
    }
    return runController(std::get<ControllerOptions>(parsed));
}

} // namespace tessel::btc
