/*
 * Offers the mail logs already on disk and, when asked, makes two fresh files from what the debug
 * gatherer replies. attachmentList only searches the log directories; attachmentsForParameters
 * sends one request through requestDiagnostics, blocks until its future ends, and has the reply
 * written out by _writeData. The connection's error handler and the pending requests share a
 * mutex-guarded Waiting, so a lost connection ends the wait with an error. From then on requests
 * fail at once, and the collection carries on with the files it finds.
 */
#include "mail/extensions/quillprobe/mf_diagnostic_extension.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_file_protection.h"
#include "platform/postdesk/postdesk.h"
#include "platform/postdesk/postdesk_protocols.h"

namespace tessel::quillon {

namespace fs = std::filesystem;

namespace {

const log::Logger& logger() {
    static const log::Logger l("com.corvex.quillon", "Quillprobe");
    return l;
}

// Flags are asked for ORed into one number but answered under a key for each: flags 1 and 4 would
// go out as 5 and come back as "1" and "4".
std::string replyKey(uint64_t flag) { return std::to_string(flag); }

} // namespace

// Requests waiting for the gatherer; a connection that fails ends them
// (the gatherer never answers then) so the collection goes on without
// the generated files.
struct MFDiagnosticExtension::Waiting {
    std::mutex mu;
    // Set once and never cleared, since the proxy is made only in the constructor. Guarded by mu,
    // as is the list.
    bool failed = false;
    std::vector<prim::Promise<prim::Ref<prim::Dictionary>>> promises;

    void failAll(const prim::Ref<prim::Error>& error) {
        std::vector<prim::Promise<prim::Ref<prim::Dictionary>>> ended;
        {
            std::lock_guard lock(mu);
            failed = true;
            // The list is taken out under the lock but failed after it is released, so code that
            // runs on a failure can take mu again without a deadlock.
            ended.swap(promises);
        }
        for (auto& p : ended) p.fail(error);
    }
};

MFDiagnosticExtension::MFDiagnosticExtension() : waiting_(std::make_shared<Waiting>()) {
    setLoggingConsent(kMFDiagnosticLoggingConsent);
    // The handler may run after the extension is gone, so it holds the state weakly and finds
    // nothing to fail in that case.
    std::weak_ptr<Waiting> waiting = waiting_;
    _debugGatherer = postdesk::PDHopwireService::remoteProxyForHopwireInterface(
        postdesk::GndHopwireInterface::interfaceWithProtocol(postdesk::PDDDebugGathererProtocol,
                                                             postdesk::debugGathererProtocolInterface()),
        [waiting](prim::Ref<prim::Error> error) {
            logger().error("#Warning Creating MFDiagnosticExtension failed with error %@", error ? error->message() : "");
            if (auto w = waiting.lock()) w->failAll(error);
        });
}

MFDiagnosticExtension::~MFDiagnosticExtension() {
    if (_debugGatherer) _debugGatherer->invalidate();
}

fs::path MFDiagnosticExtension::quillonLogURL() { return paths::resolve("Library") / "Logs" / "Quillon"; }

fs::path MFDiagnosticExtension::messageLogURL() {
    return paths::resolve("Library") / "Logs" / "CrashReporter" / "Message";
}

const std::regex& MFDiagnosticExtension::_logFilesMatchPattern() {
    // The part after the extension lets rotated logs through: "mail.log.3" and "MAIL.LOG" match,
    // "mail.txt" does not.
    static const std::regex pattern(R"(.*\.(log|eml|ips).*)", std::regex::icase | std::regex::ECMAScript);
    return pattern;
}

const std::regex& MFDiagnosticExtension::_latestFilesMatchPattern() {
    static const std::regex pattern(".*-latest.*", std::regex::icase | std::regex::ECMAScript);
    return pattern;
}

std::vector<probe::ProbeAttachmentItem> MFDiagnosticExtension::attachmentList() {
    // Names containing "-latest" are left out here; attachmentsForParameters picks them up from
    // this directory.
    auto list = filesInDirMatchingPatternExcludingPattern(messageLogURL(), _logFilesMatchPattern(),
                                                          &_latestFilesMatchPattern());
    auto quillon = filesInDirMatchingPatternExcludingPattern(quillonLogURL(), _logFilesMatchPattern(),
                                                             &_latestFilesMatchPattern());
    list.insert(list.end(), quillon.begin(), quillon.end());
    std::string names;
    for (const auto& item : list) names += (names.empty() ? "" : ", ") + item.path().string();
    logger().info("attachmentList:(%@)", names);
    return list;
}

prim::Future<prim::Ref<prim::Dictionary>> MFDiagnosticExtension::requestDiagnostics(uint64_t flags) {
    prim::Promise<prim::Ref<prim::Dictionary>> promise;
    auto future = promise.future();
    {
        // Testing failed and joining the list happen under one lock. failAll sets the flag and
        // empties the list under the same lock, so a request is either refused here or ended
        // there, and none is left waiting.
        std::lock_guard lock(waiting_->mu);
        if (waiting_->failed) {
            promise.fail(prim::makeError(postdesk::PDClientErrorDomain, postdesk::PDClientErrorConnectionInvalid,
                                         "no connection to the mail application"));
            return future;
        }
        waiting_->promises.push_back(promise);
    }
    std::weak_ptr<Waiting> waiting = waiting_;
    _debugGatherer->invoke(postdesk::PDDDebugGathererGatherSelector, {prim::Number::fromUInt(flags)},
                           [promise, waiting](hopwire::Arguments reply) {
                               auto d = reply.empty() ? nullptr : prim::cast<prim::Dictionary>(reply[0]);
                               // A reply that is empty or not a dictionary still counts as
                               // success, with nothing in it; only a lost connection fails the
                               // future.
                               promise.succeed(d ? d : prim::Dictionary::make());
                               if (auto w = waiting.lock()) {
                                   std::lock_guard lock(w->mu);
                                   // Drops the request just answered, so the list does not grow
                                   // with each call.
                                   std::erase_if(w->promises, [](const auto& p) { return p.isFinished(); });
                               }
                           });
    return future;
}

bool MFDiagnosticExtension::_writeData(const std::vector<uint8_t>& data, const fs::path& url) {
    std::error_code ec;
    fs::create_directories(url.parent_path(), ec);
    if (ec) {
        logger().error("#Warning error creating location for data: %@", ec.message());
        return false;
    }
    // Written whole or not at all, readable by the user alone: the message
    // source may be private.
    const fs::path temporary = url.string() + ".partial";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < data.size();) {
        ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        // An interrupted write is simply tried again. A short one moves the offset on: if 6 of 10
        // bytes go out, the next round asks for the other 4.
        if (put < 0 && errno == EINTR) continue;
        ok = put > 0;
        if (ok) done += size_t(put);
    }
    // The reason is saved now, because fsync and close below may change errno.
    std::string why = ok ? std::string() : std::strerror(errno);
    if (fd >= 0) {
        // Flushed before the rename, so the final name does not appear ahead of its contents on
        // disk. An earlier failure keeps its own reason.
        if (::fsync(fd) != 0 && ok) ok = false, why = std::strerror(errno);
        ::close(fd);
    }
    // Kept from reading until the user first unlocks the device after boot.
    prim::Ref<prim::Error> protectError;
    // Set on the temporary file, so the data already has its protection when it appears under the
    // final name.
    if (ok && !mail::mf_protectFileAtPathWithClass(temporary, mail::kMFDataProtectionClassCompleteUntilFirstUserAuthentication,
                                                   &protectError))
        ok = false, why = protectError ? protectError->description() : "cannot set the protection class";
    // Both names are in one directory, so the rename replaces the target in a single step.
    if (ok && ::rename(temporary.c_str(), url.c_str()) != 0) ok = false, why = std::strerror(errno);
    if (!ok) {
        ::unlink(temporary.c_str());
        logger().error("#Warning _writeData Failed to write data to URL:%@ error:%@", url.string(), why);
    }
    return ok;
}

probe::ProbeAttachmentItem MFDiagnosticExtension::_attachmentForURL(const fs::path& url) {
    auto item = probe::ProbeAttachmentItem::attachmentWithPathURL(url);
    // Only the files generated here are marked for deletion; the logs found by searching are
    // returned as they are.
    item.setDeleteOnAttach(true);
    return item;
}

std::optional<probe::ProbeAttachmentItem> MFDiagnosticExtension::emailAttachmentFromReply(
    const prim::Ref<prim::Dictionary>& reply) {
    auto data = reply ? prim::cast<prim::Data>(reply->get(replyKey(postdesk::PDDDebugGathererOptionCurrentMessageSource)))
                      : nullptr;
    // Only missing data gives no attachment; a source of no bytes still makes an empty file. The
    // dump below differs: empty text is skipped.
    if (!data) return std::nullopt;
    auto url = mf_URLByAppendingTimestampedPathComponent(quillonLogURL(), "MF-CurrentMessage", "eml");
    if (!_writeData(std::vector<uint8_t>(data->bytes().begin(), data->bytes().end()), url)) return std::nullopt;
    return _attachmentForURL(url);
}

std::optional<probe::ProbeAttachmentItem> MFDiagnosticExtension::diagsAttachmentFromReply(
    const prim::Ref<prim::Dictionary>& reply) {
    auto text = reply ? reply->getString(replyKey(postdesk::PDDDebugGathererOptionDiagnostics)) : std::nullopt;
    if (!text || text->empty()) return std::nullopt;
    auto url = mf_URLByAppendingTimestampedPathComponent(messageLogURL(), "MF-Diagnostics", "log");
    if (!_writeData(std::vector<uint8_t>(text->begin(), text->end()), url)) return std::nullopt;
    return _attachmentForURL(url);
}

std::vector<probe::ProbeAttachmentItem> MFDiagnosticExtension::attachmentsForParameters(
    const prim::Ref<prim::Dictionary>& parameters) {
    auto future = requestDiagnostics(postdesk::PDDDebugGathererOptionDiagnostics |
                                     postdesk::PDDDebugGathererOptionCurrentMessageSource);
    // No time limit of its own: the connection's failure ends the wait,
    // and the host's limit ends a gatherer that never answers.
    const auto& result = future.result();
    // A failed request becomes a null reply, from which both helpers make nothing, so the list
    // then holds just the "-latest" files.
    prim::Ref<prim::Dictionary> reply = result ? *result : nullptr;
    std::vector<probe::ProbeAttachmentItem> list;
    if (auto email = emailAttachmentFromReply(reply)) list.push_back(*email);
    if (auto diags = diagsAttachmentFromReply(reply)) list.push_back(*diags);
    // The dump just written to this directory has no "-latest" in its name, so it is not listed
    // twice.
    auto latest = filesInDirMatchingPatternExcludingPattern(messageLogURL(), _latestFilesMatchPattern(), nullptr);
    list.insert(list.end(), latest.begin(), latest.end());
    std::string names;
    for (const auto& item : list) names += (names.empty() ? "" : ", ") + item.path().string();
    logger().info("attachmentsForParameters:%@ (%@)", parameters ? parameters->description() : "", names);
    return list;
}

std::string _mf_nowTimestamp() {
    // One format for every generated file of the process.
    static std::mutex formatter;
    std::lock_guard lock(formatter);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    // Gives, for example, "2024_01_02_03_04_05+0100": 24 characters, well inside the buffer.
    size_t n = std::strftime(text, sizeof text, "%Y_%m_%d_%H_%M_%S%z", &local);
    return std::string(text, n);
}

fs::path mf_URLByAppendingTimestampedPathComponent(const fs::path& directory, const std::string& component,
                                                  const std::string& extension) {
    // "MF-Diagnostics" and "log" thus become "MF-Diagnostics_2024_01_02_03_04_05+0100.log".
    return directory / (component + "_" + _mf_nowTimestamp() + "." + extension);
}

} // namespace tessel::quillon
