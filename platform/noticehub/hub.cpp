/*
 * Keeps the list of notifications on screen, standing between provider processes that post them
 * and user-side processes that list, clear and act on them. One handler splits messages by
 * operation: provider operations must come from the connection that registered the service, user
 * operations from the hub's own user or root. Questions to a provider wait in its queue and go out
 * one at a time; callbacks store the answers. Connections, replies and time-outs share one
 * dispatch queue, which stands in for locks. A counter orders posts, withdrawals, clears and
 * questions, so an answer can be told from what changed after it was asked.
 */
#include "platform/noticehub/hub.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/paths.h"
#include "platform/base/process.h"
#include "platform/base/unix_socket.h"
#include "platform/hopwire/hopwire.h"
#include "platform/log/log.h"
#include "platform/noticehub/noticehub.h"
#include "platform/noticehub/wire.h"
#include "platform/primlib/plist.h"

namespace tessel::noticehub {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const log::Logger& hubLog() {
    static const log::Logger logger("com.corvex.noticehub", "Hub");
    return logger;
}

// How far back the hub asks providers for what still shows, and how many.
constexpr auto kBulletinsLookBack = std::chrono::hours(24 * 7);
constexpr uint64_t kBulletinsMaximumCount = 100;
// A provider that does not answer a call within this is passed over.
constexpr auto kCallTimeout = 30s;
// Bounds section names in suppressAlerts as well as service names at registration.
constexpr size_t kMaxServiceName = 256;
// When the list is full the oldest URL makes room, so the hub remembers the last 256 opened.
constexpr size_t kMaxOpenedURLs = 256;

// A missing key and an empty string come out the same, so callers need one test, empty(). An
// action message without an action identifier is thereby read as the default action.
std::string text(const hopwire::Dictionary& d, const char* key) {
    const char* s = d.getString(key);
    return s ? s : "";
}

// The user chose to see anything of a subsection.
bool subsectionEnabled(const notifysettings::Subsection& s) {
    // One of the four is enough: a subsection with no alert that still shows on the lock screen
    // counts. With all four off, its identifier is left out of what invalidate sends to the
    // provider.
    return s.pushSettings != 0 || s.alertType != notifysettings::kAlertTypeNone || s.showsInNotificationCenter ||
           s.showsOnLockScreen;
}

} // namespace

// The path is fixed here and passed in by hubMain; Hub::create takes it as a parameter, so another
// caller can keep its store elsewhere.
fs::path clearedInfoStorePath() { return paths::resolve("var/mobile/Library/NoticeHub/ClearedInfo.plist"); }

// Must be owned by a shared_ptr, as Hub::create does: pump hands out weak references to it, which
// let late replies and timers find out that the hub is gone.
struct Hub::Impl : std::enable_shared_from_this<Impl> {
    using Reply = hopwire::Ref<hopwire::Dictionary>; // null: the provider did not answer
    // One question to a provider. `build` runs just before sending and `done` gets the answer or
    // null; a call that is under way when its provider is dropped gets no `done` at all, so
    // cleanup that must happen belongs in the captured objects' destructors.
    struct Call {
        std::function<hopwire::Ref<hopwire::Dictionary>()> build; // built when its turn comes
        std::function<void(const Reply&)> done;
    };
    // One registration of a service. Registering again makes a new object instead of resetting
    // this one, so callbacks left from the earlier registration write to the old object and cannot
    // mix into the new one.
    struct Provider {
        std::string service;
        std::string sectionID;
        // Compared by address, not followed; sending goes through `live`, which tells whether the
        // connection still exists.
        hopwire::Connection* connection = nullptr; // identity
        std::weak_ptr<hopwire::Connection> live;
        std::deque<Call> calls;
        // Raised when a call starts and when the calls are failed, so a reply or timer that
        // carries an older number is recognized as stale.
        uint64_t callGeneration = 0;
        // True from the moment a call is sent until it is answered, timed out or failed. While it
        // is true, pump sends nothing, which keeps the calls in order.
        bool busy = false;
        // Empty until the provider's first usable answer; until then the user's side is told the
        // provider is unavailable.
        std::optional<NHSectionParameters> parameters;
        std::vector<NHSortDescriptor> sort;
        std::map<std::string, std::string> displayNames; // by subsection, as a settings screen names them
    };
    // One notification on screen. It names its service by string, not by pointer, because it may
    // outlive the provider's registration.
    struct Shown {
        // What the user's side uses to name the notification. It stays the same when the provider
        // updates the record, while the provider itself goes by the record identifier.
        uint64_t id = 0;
        std::string service;
        bool interrupted = false;
        NHBulletinRequest request;
        uint64_t sequence = 0; // when it was last posted, updated or answered for
    };

    // Code that touches the members below has to run on this queue. The hub takes no lock, so work
    // arriving from elsewhere must be dispatched here first.
    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.noticehubd");
    // Declared ahead of acceptSource, so it is destroyed after it: the source works on this
    // descriptor and must not outlive it.
    UniqueFd listenFd;
    dispatch::SourcePtr acceptSource;
    fs::path clearedInfoPath;
    // Keyed by service name, one registration per name. A single connection may hold several,
    // which is why closed() walks the whole map.
    std::map<std::string, std::shared_ptr<Provider>> providers;
    std::vector<Shown> shown;
    // Counts up and is not reused while the hub runs, so an identifier the user's side still holds
    // after a clear cannot come to mean a newer notification. It is not stored, so it starts again
    // at 1 with the process.
    uint64_t nextId = 1;
    // A logical clock for the list: posts, updates, withdrawals and clears advance it, while a
    // question to a provider just reads it. Comparing numbers avoids depending on wall time, which
    // may jump.
    uint64_t sequence = 0;
    // When each notification the user cleared or its provider withdrew went
    // (by service and record): an answer to a question asked before that
    // still lists it, and must not bring it back.
    std::map<std::pair<std::string, std::string>, uint64_t> goneAt;
    static constexpr size_t kMaxGoneRecords = 4096;
    // Notifications the user cleared whose provider has not answered that
    // clear yet (by service and record, a count per clear): a post it made
    // before it heard of the clear comes ahead of that answer, and must not
    // bring the notification back.
    std::map<std::pair<std::string, std::string>, int> clearsUnanswered;
    // What each service last returned as its own record of clears, by service name. The hub hands
    // it back with later calls without looking inside, and it survives both the registration and a
    // restart.
    std::map<std::string, prim::Ref<prim::Dictionary>> clearedInfo;
    std::deque<std::string> openedURLs;
    // The alert suppression contexts the application on screen named, by
    // section, with the connection that named them (they end with it).
    struct Suppression {
        // Kept to be compared with in closed(), not to send on.
        hopwire::Connection* connection = nullptr;
        std::set<std::string> contexts;
    };
    std::map<std::string, Suppression> alertSuppression;

    // ---- Connections ------------------------------------------------------------------

    // A provider that is gone is no longer registered; what it posted stays
    // on screen, as notifications outlive their application.
    void closed(hopwire::Connection* connection) {
        std::erase_if(alertSuppression, [&](const auto& e) { return e.second.connection == connection; });
        for (auto it = providers.begin(); it != providers.end();) {
            if (it->second->connection != connection) {
                ++it;
                continue;
            }
            // Holds the provider past its removal from the map, since failCalls still needs it. It
            // is removed first so that callbacks run by failCalls no longer find it registered.
            auto provider = it->second;
            it = providers.erase(it);
            failCalls(*provider);
        }
    }

    // Ends the calls of a provider that was dropped, replaced or found unreachable. Queued calls
    // get a null answer; the one under way is not called back, because the new generation makes
    // its reply and its timer stale. The provider is not taken out of `providers` here: that is
    // the caller's business.
    void failCalls(Provider& provider) {
        // A call under way is not answered now: what it waited for goes.
        std::erase_if(clearsUnanswered, [&](const auto& e) { return e.first.first == provider.service; });
        // The queue is emptied before the callbacks run, so one that adds a call does not change
        // the container being walked.
        auto calls = std::move(provider.calls);
        provider.calls.clear();
        provider.callGeneration++;
        provider.busy = false;
        for (auto& call : calls)
            if (call.done) call.done(nullptr);
    }

    // Answers a request with a status and optional extra keys. Nothing is sent when the message
    // yields no reply object.
    void reply(const hopwire::Dictionary& request, hopwire::Connection& connection, int32_t status,
               const hopwire::Ref<hopwire::Dictionary>& extra = nullptr) {
        auto r = request.createReply();
        if (!r) return;
        if (extra)
            for (const auto& [key, value] : *extra) r->set(key, value);
        // Set after the extra keys, so a key of the same name among them cannot replace the
        // status.
        r->setInt64(wire::kStatus, status);
        connection.send(r);
    }

    // Only the user's side lists, clears and acts: processes of the hub's
    // own user, or root.
    static bool isUserSide(const hopwire::Connection& connection) {
        // With the hub running as user 501, peers 501 and 0 pass and 502 does not.
        return connection.peerUid() == ::getuid() || connection.peerUid() == 0;
    }

    // Entry point for a message. Provider operations get no reply, and failures there are just
    // logged, while user operations are answered, some of them after a provider has come back. An
    // operation in neither group is refused as invalid.
    void handle(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        const std::string op = text(message, wire::kOp);
        if (op == wire::kOpRegister) return registerProvider(connection, message);
        if (op == wire::kOpReloadDefaults || op == wire::kOpInvalidate || op == wire::kOpReloadParameters ||
            op == wire::kOpAdd || op == wire::kOpModify || op == wire::kOpWithdraw || op == wire::kOpUpdateCleared)
            return providerMessage(connection, op, message);
        if (op == wire::kOpList || op == wire::kOpClear || op == wire::kOpClearAll || op == wire::kOpClearRange ||
            op == wire::kOpAction || op == wire::kOpClearedInfo || op == wire::kOpParameters || op == wire::kOpOpened ||
            op == wire::kOpProviders || op == wire::kOpNames || op == wire::kOpSuppressAlerts) {
            // Checked once here for the whole group, so the functions behind userMessage do not
            // check again. A new user operation has to be added to this list to be covered.
            if (!isUserSide(connection)) return reply(message, connection, kNHNotAllowed);
            return userMessage(connection, op, message);
        }
        reply(message, connection, kNHInvalidRequest);
    }

    // ---- Calls to providers, one at a time each --------------------------------------------

    void enqueue(const std::shared_ptr<Provider>& provider, Call call) {
        // The call goes to the back even when the provider is idle, so callers may rely on calls
        // being sent in the order they were added.
        provider->calls.push_back(std::move(call));
        pump(provider);
    }

    // Sends the next waiting call if none is under way. It is run after a call is added and after
    // one finishes, which is what keeps the queue moving.
    void pump(const std::shared_ptr<Provider>& provider) {
        if (provider->busy || provider->calls.empty()) return;
        auto live = provider->live.lock();
        // With the connection gone no answer can come, so the waiting callbacks hear null now
        // instead of after a time-out each.
        if (!live) return failCalls(*provider);
        Call call = std::move(provider->calls.front());
        provider->calls.pop_front();
        // Built now, not when queued, so it carries the current state: of two clears queued
        // together, the second sends the cleared info that the first one's answer stored.
        auto message = call.build();
        // Set here for all calls, so builders fill in just the method and its arguments.
        message->set(wire::kOp, wire::kOpCall);
        provider->busy = true;
        // Taken after the raise, so this call's number differs from that of earlier calls. Once
        // call 5 is answered and call 6 starts, the timer of call 5 sees 6 and does nothing.
        const uint64_t generation = ++provider->callGeneration;
        // Shared because the reply handler and the timer each hold a copy of `finish`, and
        // whichever comes first must be able to empty it for both.
        auto done = std::make_shared<std::function<void(const Reply&)>>(std::move(call.done));
        std::weak_ptr<Impl> weakSelf = weak_from_this();
        std::weak_ptr<Provider> weakProvider = provider;
        auto finish = [weakSelf, weakProvider, generation, done](const Reply& r) {
            // Callbacks capture a bare `this`; the lock keeps the hub alive while `done` runs, and
            // without a hub or provider nothing runs.
            auto self = weakSelf.lock();
            auto p = weakProvider.lock();
            if (!self || !p || p->callGeneration != generation || !p->busy) return;
            // Cleared before `done` runs, so a call that `done` adds can start at once.
            p->busy = false;
            // What the call held (a user's waiting answer) goes now, not
            // when the time-out closure does.
            auto call = std::move(*done);
            *done = nullptr;
            if (call) call(r);
            // If `done` already started the next call, this finds the provider busy and returns;
            // otherwise it starts what waits.
            self->pump(p);
        };
        // A reply that is not a dictionary becomes null and counts as no answer.
        live->sendWithReply(message, queue, [finish](const hopwire::Ref<hopwire::Object>& r) {
            finish(prim::cast<hopwire::Dictionary>(r));
        });
        // The timer is not cancelled when the answer comes; the generation test makes it harmless.
        // After a time-out the provider stays registered and its next call is sent.
        queue->asyncAfter(kCallTimeout, [finish, weakProvider, generation] {
            if (auto p = weakProvider.lock(); p && p->callGeneration == generation && p->busy) {
                hubLog().error("provider %{public}s did not answer in time", p->service);
                finish(nullptr);
            }
        });
    }

    static hopwire::Ref<hopwire::Dictionary> method(const char* name) { return hopwire::dict({{wire::kMethod, name}}); }

    // Null when the service has nothing stored, which callers pass on to the encoder as it is.
    prim::Ref<prim::Dictionary> storedClearedInfo(const std::string& service) const {
        auto it = clearedInfo.find(service);
        return it == clearedInfo.end() ? nullptr : it->second;
    }

    // Takes over what a provider returned after a clear. No answer, or an answer without a result,
    // leaves the old info in place; a result that does not decode to a dictionary removes it.
    void storeClearedInfo(const std::string& service, const Reply& r) {
        if (!r) return;
        auto value = r->get(wire::kResult);
        if (!value) return;
        auto info = wire::decodeClearedInfo(value);
        if (info) clearedInfo[service] = info;
        else clearedInfo.erase(service);
        // The whole store is written at each change, so a restart loses nothing that was saved
        // successfully.
        saveClearedInfo();
    }

    void saveClearedInfo() {
        auto all = prim::Dictionary::make();
        for (const auto& [service, info] : clearedInfo) all->set(service, info);
        paths::ensureDirectory(clearedInfoPath.parent_path());
        auto written = prim::writePlistFile(clearedInfoPath, *all, prim::PlistFormat::Binary);
        // A failed write is logged and the info in memory stays in use; the next change tries to
        // write it again.
        if (!written) hubLog().error("cannot keep cleared info: %{public}s", written.error()->description());
    }

    void loadClearedInfo() {
        std::error_code ec;
        // No file is the normal first start, so it is not logged, unlike a file that cannot be
        // read.
        if (!fs::exists(clearedInfoPath, ec)) return;
        auto read = prim::readPlistFile(clearedInfoPath);
        auto all = read ? prim::cast<prim::Dictionary>(*read) : nullptr;
        if (!all) {
            hubLog().error("cleared info store is damaged; starting empty");
            return;
        }
        for (const auto& entry : *all) {
            auto service = prim::cast<prim::String>(entry.key);
            // An entry of the wrong type is skipped by itself and the rest of the store is still
            // used.
            if (auto d = prim::cast<prim::Dictionary>(entry.value); d && service) clearedInfo[service->value()] = d;
        }
    }

    // ---- Providers -------------------------------------------------------------------

    void registerProvider(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        const std::string service = text(message, wire::kService);
        if (service.empty() || service.size() > kMaxServiceName) return reply(message, connection, kNHInvalidRequest);
        auto provider = std::make_shared<Provider>();
        provider->service = service;
        provider->connection = &connection;
        // Weak, so a registration does not keep a closed connection alive.
        provider->live = connection.shared_from_this();
        if (auto old = providers.find(service); old != providers.end()) {
            // Another user's process does not take over a registered name.
            auto holder = old->second->live.lock();
            if (holder && holder->peerUid() != connection.peerUid() && connection.peerUid() != 0)
                return reply(message, connection, kNHNotAllowed);
            hubLog().notice("provider %{public}s registered again; the earlier registration ends", service);
            // Kept past the erase because failCalls works on it. This must come before the new
            // provider is stored: failCalls drops the unanswered clears by service name, which
            // both registrations share.
            auto previous = old->second;
            providers.erase(old);
            failCalls(*previous);
        }
        providers[service] = provider;
        // Sent before the first call is queued, since an idle provider's call goes out at once and
        // would otherwise arrive ahead of the answer to its registration.
        reply(message, connection, kNHOK);
        // What the hub needs of a new provider: its section, how it looks,
        // and what it has to show now.
        enqueue(provider, {[] { return method(wire::kMethodSectionIdentifier); },
                           [provider](const Reply& r) {
                               // Asked first because later steps lean on it: reloadDefaults falls
                               // back to this identifier when the section info has none, and
                               // invalidate looks up the settings by it.
                               if (r && r->getString(wire::kResult)) provider->sectionID = r->getString(wire::kResult);
                           }});
        enqueue(provider, {[] { return method(wire::kMethodSortDescriptors); },
                           [provider](const Reply& r) {
                               if (!r) return;
                               // An answer that does not decode leaves the order as it was; with
                               // no descriptors, before() sorts newest first.
                               if (auto sort = wire::decodeSortDescriptors(r->get(wire::kResult))) provider->sort = std::move(*sort);
                           }});
        reloadParameters(provider);
        reloadDefaults(provider);
        invalidate(provider);
    }

    // Null for an unknown service as well as for one registered by another connection; the caller
    // treats both alike.
    std::shared_ptr<Provider> providerOf(hopwire::Connection& connection, const std::string& service) {
        auto it = providers.find(service);
        // A connection speaks only for what it registered.
        if (it == providers.end() || it->second->connection != &connection) return nullptr;
        return it->second;
    }

    // Handles what a registered provider sends unasked. Reloads and cleared-info updates become
    // calls back to the provider, while posts, updates and withdrawals change the list directly.
    void providerMessage(hopwire::Connection& connection, const std::string& op, const hopwire::Dictionary& message) {
        const std::string service = text(message, wire::kService);
        auto provider = providerOf(connection, service);
        if (!provider) {
            hubLog().error("%{public}s from an unregistered provider %{public}s ignored", op, service);
            return;
        }
        if (op == wire::kOpReloadDefaults) return reloadDefaults(provider);
        if (op == wire::kOpInvalidate) return invalidate(provider);
        if (op == wire::kOpReloadParameters) return reloadParameters(provider);
        if (op == wire::kOpUpdateCleared) {
            return enqueue(provider, {[this, service] {
                                          auto m = method(wire::kMethodClearedInfoHandler);
                                          m->set(wire::kClearedInfo, wire::encodeClearedInfo(storedClearedInfo(service)));
                                          return m;
                                      },
                                      [this, service](const Reply& r) { storeClearedInfo(service, r); }});
        }
        if (op == wire::kOpWithdraw) {
            const std::string recordID = text(message, wire::kRecordID);
            std::erase_if(shown, [&](const Shown& s) { return s.service == service && s.request.recordID == recordID; });
            // Noted even when nothing was on screen, because an answer still on its way may list
            // the record.
            noteGone(service, recordID);
            return;
        }
        auto request = wire::decodeBulletin(message.get(wire::kBulletin));
        if (!request) {
            hubLog().error("malformed notification from %{public}s ignored", service);
            return;
        }
        // Used by both the update and the post below, so nothing in between may add to or erase
        // from `shown`: that would invalidate the iterator.
        auto it = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) {
            return s.service == service && s.request.recordID == request->recordID;
        });
        // Tested before the sound is played, so a dropped post stays silent too. Posts of this
        // record are accepted again once the provider has answered the clear or its registration
        // has ended.
        if (op == wire::kOpAdd && clearsUnanswered.count({service, request->recordID})) {
            hubLog().notice("notification %{private}s of %{public}s was cleared as it was posted: not shown again",
                            request->recordID, service);
            return;
        }
        if (op == wire::kOpModify) {
            // Nothing to update once the user cleared it or it was withdrawn.
            if (it != shown.end()) {
                it->request = std::move(*request);
                // The new number makes the update newer than a question already asked, so
                // replaceShown keeps it over the older content in that answer.
                it->sequence = ++sequence;
            }
            return;
        }
        bool interrupt = message.getBool(wire::kInterrupt);
        // A reference into the request or the provider, so it must be used before the request is
        // moved from.
        const std::string& section = request->sectionID.empty() ? provider->sectionID : request->sectionID;
        if (interrupt && alertIsSuppressed(section, *request)) {
            // Its application shows what it is about: no second alert.
            hubLog().notice("notification %{private}s of %{public}s does not alert: its application shows it",
                            request->recordID, service);
            interrupt = false;
        }
        // Suppression above has already turned `interrupt` off, so a suppressed post makes no
        // sound. If the sound cannot be played, the notification is still shown.
        if (interrupt && request->sound) {
            auto played = ringtoneshelf::playToneAlert(request->sound->toneAlertConfiguration, "noticehubd");
            if (!played) hubLog().error("cannot play a sound for %{public}s", service);
        }
        // Posting a shown record again updates it in place: it keeps its identifier and does not
        // count against the provider's share.
        if (it != shown.end()) {
            it->request = std::move(*request);
            it->interrupted = interrupt;
            it->sequence = ++sequence;
            return;
        }
        show(service, std::move(*request), interrupt);
    }

    // Adds a notification as new, with a new identifier. It does not look for the same record
    // itself; callers do that first.
    void show(const std::string& service, NHBulletinRequest request, bool interrupted) {
        // A provider past its share loses its oldest notification.
        const auto mine = std::count_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.service == service; });
        if (static_cast<size_t>(mine) >= wire::kMaxBulletins) {
            // The provider's own notifications compare as smaller than those of others, so the
            // minimum is its own with the earliest date. The share was just found full, so there
            // is one to find and no other provider loses anything.
            auto oldest = std::min_element(shown.begin(), shown.end(), [&](const Shown& a, const Shown& b) {
                if ((a.service == service) != (b.service == service)) return a.service == service;
                return a.request.date < b.request.date;
            });
            shown.erase(oldest);
        }
        shown.push_back(Shown{nextId++, service, interrupted, std::move(request), ++sequence});
    }

    // A failed or unreadable answer keeps the earlier parameters, so a reload does not take away
    // what the user's side can already get.
    void reloadParameters(const std::shared_ptr<Provider>& provider) {
        enqueue(provider, {[] { return method(wire::kMethodSectionParameters); },
                           [provider](const Reply& r) {
                               if (!r) return;
                               if (auto p = wire::decodeSectionParameters(r->get(wire::kResult))) provider->parameters = std::move(*p);
                           }});
    }

    // The section's settings: the provider's defaults, with the user's
    // choices kept for every subsection the user has seen, and the
    // provider's migration of what was stored before.
    void reloadDefaults(const std::shared_ptr<Provider>& provider) {
        // Carries the first answer to the second callback, which works because calls finish in
        // order. Each reload makes its own, so two overlapping reloads do not mix.
        auto section = std::make_shared<std::optional<NHSectionInfo>>();
        enqueue(provider, {[] { return method(wire::kMethodDefaultSectionInfo); },
                           [section](const Reply& r) {
                               if (r) *section = wire::decodeSectionInfo(r->get(wire::kResult));
                           }});
        enqueue(provider, {[] { return method(wire::kMethodDefaultSubsectionInfos); },
                           [this, provider, section](const Reply& r) {
                               // Without the section itself the subsections have nothing to belong
                               // to, so the stored settings stay untouched.
                               if (!r || !*section) return;
                               auto subsections = wire::decodeSubsectionInfos(r->get(wire::kResult));
                               if (!subsections) return;
                               NHSectionInfo info = std::move(**section);
                               if (info.sectionID.empty()) info.sectionID = provider->sectionID;
                               // Settings are looked up and stored by this identifier, so with
                               // neither source giving one there is nowhere to put them.
                               if (info.sectionID.empty()) return;
                               info.subsections = std::move(*subsections);
                               settle(provider, std::move(info));
                           }});
    }

    // Merges the defaults with what is stored. With defaults A and B and stored A and C, the
    // result has A as stored and B as the default; C is left out but still reaches the provider in
    // the old section, in case its migration wants it.
    void settle(const std::shared_ptr<Provider>& provider, NHSectionInfo info) {
        auto stored = notifysettings::copySectionInfo(info.sectionID);
        askDisplayNames(provider, info);
        // Nothing stored means nothing to migrate, so the defaults are written as they are.
        if (!stored) return writeSection(info, std::nullopt);
        for (auto& s : info.subsections) {
            auto mine = std::find_if(stored->subsections.begin(), stored->subsections.end(),
                                     [&](const auto& o) { return o.subsectionID == s.subsectionID; });
            if (mine != stored->subsections.end()) s = *mine;
        }
        auto old = *stored;
        // Joins the end of the queue, behind the display names just asked for and whatever else
        // already waits.
        enqueue(provider, {[info, old] {
                               auto m = method(wire::kMethodMigrate);
                               m->set(wire::kSectionInfo, wire::encodeSectionInfo(info));
                               m->set(wire::kOldSectionInfo, wire::encodeSectionInfo(old));
                               return m;
                           },
                           [this, info, old](const Reply& r) {
                               std::optional<NHSectionInfo> migrated;
                               if (r && r->getBool(wire::kMigrated)) migrated = wire::decodeSectionInfo(r->get(wire::kResult));
                               // No answer, no migration or an unreadable one all end with the
                               // merged section, which is therefore stored even if the provider
                               // fails here.
                               NHSectionInfo result = migrated ? std::move(*migrated) : info;
                               // The section keeps its name whatever the provider sent back.
                               result.sectionID = info.sectionID;
                               writeSection(result, old);
                           }});
    }

    void askDisplayNames(const std::shared_ptr<Provider>& provider, const NHSectionInfo& info) {
        // Emptied first so that names of subsections no longer offered disappear. Until the
        // answers are in, a request for names gets the part that has arrived.
        provider->displayNames.clear();
        for (const auto& s : info.subsections) {
            // Copied into both closures, since `info` is the caller's and will be gone when they
            // run.
            const std::string id = s.subsectionID;
            enqueue(provider, {[id] {
                                   auto m = method(wire::kMethodDisplayName);
                                   m->set(wire::kSubsectionID, id);
                                   return m;
                               },
                               [provider, id](const Reply& r) {
                                   if (r && r->getString(wire::kResult)) provider->displayNames[id] = r->getString(wire::kResult);
                               }});
        }
    }

    // Stores a section. Without an old one to compare with, it is written in any case.
    void writeSection(const NHSectionInfo& info, const std::optional<NHSectionInfo>& old) {
        if (old && *old == info) return; // nobody needs to hear of an unchanged section
        auto written = notifysettings::setSectionInfo(info);
        if (!written) hubLog().error("cannot store settings of %{public}s", info.sectionID);
    }

    // Asks the provider what exists now and replaces what the hub shows of it.
    void invalidate(const std::shared_ptr<Provider>& provider) {
        const std::string service = provider->service;
        // Filled when the question is built and read when it is answered, so both callbacks share
        // it.
        auto asked = std::make_shared<uint64_t>(0);
        enqueue(provider, {[this, provider, service, asked] {
                               *asked = sequence;
                               NHBulletinRequestParameters parameters;
                               parameters.sinceDate = Clock::now() - kBulletinsLookBack;
                               parameters.maximumCount = kBulletinsMaximumCount;
                               parameters.publisherDestination = kNHPublisherDestinationList;
                               // Without stored settings the set of enabled subsections is sent
                               // empty.
                               if (auto info = notifysettings::copySectionInfo(provider->sectionID))
                                   for (const auto& s : info->subsections)
                                       if (subsectionEnabled(s)) parameters.enabledSectionIDs.insert(s.subsectionID);
                               auto m = method(wire::kMethodBulletins);
                               m->set(wire::kParameters, wire::encodeRequestParameters(parameters));
                               m->set(wire::kClearedInfo, wire::encodeClearedInfo(storedClearedInfo(service)));
                               return m;
                           },
                           [this, service, asked](const Reply& r) {
                               // No answer leaves the list as it was, as does a malformed one: a
                               // provider in trouble does not lose what it has on screen.
                               if (!r) return;
                               auto bulletins = wire::decodeBulletins(r->get(wire::kResult));
                               if (!bulletins) {
                                   hubLog().error("malformed notifications from %{public}s ignored", service);
                                   return;
                               }
                               replaceShown(service, std::move(*bulletins), *asked);
                           }});
    }

    // A notification went from the list (the user cleared it, or its
    // provider withdrew it), now.
    void noteGone(const std::string& service, const std::string& recordID) {
        // A record that goes again just gets the newer number, so there is one entry per service
        // and record.
        goneAt[{service, recordID}] = ++sequence;
        // Keeps the map bounded for providers that withdraw a great deal without being asked
        // again, since entries otherwise go when replaceShown handles an answer. The lowest number
        // is the oldest and goes first.
        while (goneAt.size() > kMaxGoneRecords) {
            auto oldest = std::min_element(goneAt.begin(), goneAt.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
            goneAt.erase(oldest);
        }
    }

    // What a provider says exists now replaces what showed of it; a
    // notification that stays keeps its identifier and how it came. What
    // the provider posted after it was asked is newer than the answer and
    // stays as posted.
    void replaceShown(const std::string& service, std::vector<NHBulletinRequest> bulletins, uint64_t asked) {
        // What went after the question stays gone; what went before it the
        // provider knew of when it answered.
        std::set<std::string> goneSince;
        for (auto it = goneAt.begin(); it != goneAt.end();) {
            if (it->first.first != service) {
                ++it;
            } else if (it->second > asked) {
                goneSince.insert(it->first.second);
                ++it;
            } else {
                it = goneAt.erase(it);
            }
        }
        // Done before the loop below, so that a record withdrawn or cleared since the question is
        // not shown as new.
        std::erase_if(bulletins, [&](const NHBulletinRequest& b) { return goneSince.count(b.recordID) != 0; });
        std::map<std::string, Shown> before;
        std::set<std::string> newer;
        for (auto& s : shown)
            if (s.service == service) {
                if (s.sequence > asked) newer.insert(s.request.recordID);
                else before[s.request.recordID] = s;
            }
        std::erase_if(shown, [&](const Shown& s) { return s.service == service && s.sequence <= asked; });
        for (auto& b : bulletins) {
            if (newer.count(b.recordID)) continue;
            if (auto it = before.find(b.recordID); it != before.end()) {
                it->second.request = std::move(b);
                // Goes back with its old identifier, interrupted flag and sequence; the content is
                // the provider's.
                shown.push_back(std::move(it->second));
                before.erase(it);
            } else {
                // Not marked as interrupting: a notification found by asking appears without an
                // alert.
                show(service, std::move(b), false);
            }
        }
    }

    // ---- The user's side ---------------------------------------------------------------

    std::shared_ptr<Provider> providerForSection(const std::string& sectionOrService) {
        if (auto it = providers.find(sectionOrService); it != providers.end()) return it->second;
        for (auto& [service, p] : providers)
            if (p->sectionID == sectionOrService) return p;
        return nullptr;
    }

    // Runs `work` once per provider and answers when every call came back.
    struct Waiter {
        hopwire::Ref<hopwire::Dictionary> reply;
        hopwire::ConnectionPtr connection;
        // Callbacks change it just to report a failure, so one failing provider marks the whole
        // reply, whatever order the answers come in.
        int32_t status = kNHOK;
        ~Waiter() {
            // Without a reply object there is nothing to send.
            if (!reply || !connection) return;
            reply->setInt64(wire::kStatus, status);
            connection->send(reply);
        }
    };
    std::shared_ptr<Waiter> waiter(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        auto w = std::make_shared<Waiter>();
        w->reply = message.createReply();
        w->connection = connection.shared_from_this();
        return w;
    }

    // Tells a provider which notifications the user cleared. Callers have already taken them off
    // `shown`, so the requests are handed over complete.
    void clearRequests(const std::shared_ptr<Provider>& provider, std::vector<NHBulletinRequest> requests,
                       const std::shared_ptr<Waiter>& w) {
        const std::string service = provider->service;
        std::vector<std::string> records;
        // Taken before `requests` is moved into the closure below.
        for (const auto& r : requests) records.push_back(r.recordID);
        // Counted before the call is queued, so that posts arriving while it waits or is under way
        // are recognized.
        noteClearsAsked(service, records);
        enqueue(provider, {[this, service, requests = std::move(requests)] {
                               auto m = method(wire::kMethodClearBulletins);
                               m->set(wire::kBulletins, wire::encodeBulletins(requests));
                               m->set(wire::kClearedInfo, wire::encodeClearedInfo(storedClearedInfo(service)));
                               return m;
                           },
                           [this, service, w, records](const Reply& r) {
                               noteClearsAnswered(service, records);
                               if (!r) w->status = kNHProviderUnavailable;
                               // The provider's answer to a clear is its new cleared info, stored
                               // for the next call.
                               storeClearedInfo(service, r);
                           }});
    }

    // A count instead of a flag, since a record can be cleared by one call, posted by an update of
    // the list and cleared again before the first answer.
    void noteClearsAsked(const std::string& service, const std::vector<std::string>& records) {
        for (const auto& r : records) ++clearsUnanswered[{service, r}];
    }

    // Two open clears of a record give a count of 2: the first answer leaves 1 and posts are still
    // dropped, the second removes the entry. A missing entry is fine, because failCalls drops them
    // before it runs the callbacks.
    void noteClearsAnswered(const std::string& service, const std::vector<std::string>& records) {
        for (const auto& r : records)
            if (auto it = clearsUnanswered.find({service, r}); it != clearsUnanswered.end() && --it->second <= 0)
                clearsUnanswered.erase(it);
    }

    // The caller has checked the sender and the operation, so this just sorts them out.
    void userMessage(hopwire::Connection& connection, const std::string& op, const hopwire::Dictionary& message) {
        if (op == wire::kOpList) return list(connection, message);
        if (op == wire::kOpSuppressAlerts) return suppressAlerts(connection, message);
        if (op == wire::kOpClear) return clear(connection, message);
        if (op == wire::kOpClearAll || op == wire::kOpClearRange) return clearSection(connection, op, message);
        if (op == wire::kOpAction) return action(connection, message);
        const std::string service = text(message, wire::kService);
        // Answered for services that are not registered too, since cleared info outlives the
        // registration.
        if (op == wire::kOpClearedInfo)
            return reply(message, connection, kNHOK,
                         hopwire::dict({{wire::kClearedInfo, wire::encodeClearedInfo(storedClearedInfo(service))}}));
        if (op == wire::kOpParameters) {
            auto it = providers.find(service);
            if (it == providers.end() || !it->second->parameters) return reply(message, connection, kNHProviderUnavailable);
            return reply(message, connection, kNHOK,
                         hopwire::dict({{wire::kParameters, wire::encodeSectionParameters(*it->second->parameters)}}));
        }
        if (op == wire::kOpNames) {
            auto it = providers.find(service);
            if (it == providers.end()) return reply(message, connection, kNHProviderUnavailable);
            auto names = hopwire::Dictionary::make();
            for (const auto& [id, name] : it->second->displayNames) names->set(id, name);
            return reply(message, connection, kNHOK, hopwire::dict({{wire::kNames, names}}));
        }
        if (op == wire::kOpOpened) {
            auto urls = hopwire::Array::make();
            for (const auto& u : openedURLs) urls->append(u);
            return reply(message, connection, kNHOK, hopwire::dict({{wire::kURLs, urls}}));
        }
        // handle lets through a fixed set of operations, so what is left here is the request for
        // the registered providers.
        auto names = hopwire::Array::make();
        for (const auto& [service, p] : providers) names->append(service);
        reply(message, connection, kNHOK, hopwire::dict({{wire::kProviders, names}}));
    }

    // Replaces the section's contexts as a whole; nothing is added to earlier ones. An empty list
    // ends the suppression.
    void suppressAlerts(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        const std::string section = text(message, wire::kSection);
        auto list = message.getArray(wire::kContexts);
        if (section.empty() || section.size() > kMaxServiceName || !list || list->count() > wire::kMaxSuppressionContexts)
            return reply(message, connection, kNHInvalidRequest);
        // Collected aside and stored after the last entry has passed, so a bad entry leaves the
        // earlier contexts in force.
        std::set<std::string> contexts;
        for (size_t i = 0; i < list->count(); ++i) {
            auto c = prim::cast<hopwire::String>(list->get(i));
            if (!c || c->value().empty() || c->value().size() > wire::kMaxSuppressionContextLength)
                return reply(message, connection, kNHInvalidRequest);
            contexts.insert(c->value());
        }
        if (contexts.empty())
            alertSuppression.erase(section);
        else
            alertSuppression[section] = Suppression{&connection, std::move(contexts)};
        reply(message, connection, kNHOK);
    }

    // One context in common is enough. This affects the alert alone: the notification is still
    // listed.
    bool alertIsSuppressed(const std::string& section, const NHBulletinRequest& request) const {
        auto it = alertSuppression.find(section);
        if (it == alertSuppression.end()) return false;
        for (const auto& c : request.alertSuppressionContexts)
            if (it->second.contexts.count(c)) return true;
        return false;
    }

    // Newest first unless a provider sorts otherwise.
    bool before(const Shown& a, const Shown& b) const {
        // Grouped by service name first, so a provider's sort order applies within its own
        // notifications.
        if (a.service != b.service) return a.service < b.service;
        auto it = providers.find(a.service);
        const std::vector<NHSortDescriptor> none;
        for (const auto& d : it == providers.end() ? none : it->second->sort) {
            // Just the key "date" has an effect. With equal dates the descriptor decides nothing
            // and the next is tried.
            if (d.key != "date" || a.request.date == b.request.date) continue;
            return d.ascending ? a.request.date < b.request.date : a.request.date > b.request.date;
        }
        if (a.request.date != b.request.date) return a.request.date > b.request.date;
        // Breaks ties so that the order is definite: with equal dates, identifier 7 comes before
        // 4.
        return a.id > b.id;
    }

    void list(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        // Pointers into `shown`, good as long as nothing changes it before the reply is built.
        std::vector<const Shown*> order;
        for (const auto& s : shown) order.push_back(&s);
        std::stable_sort(order.begin(), order.end(), [this](const Shown* a, const Shown* b) { return before(*a, *b); });
        auto out = hopwire::Array::make();
        for (const Shown* s : order)
            out->append(hopwire::dict({{wire::kId, s->id},
                                       {wire::kService, s->service},
                                       {wire::kInterrupted, s->interrupted},
                                       {wire::kBulletin, wire::encodeBulletin(s->request)}}));
        reply(message, connection, kNHOK, hopwire::dict({{wire::kBulletins, out}}));
    }

    void clear(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        auto ids = message.getArray(wire::kIds);
        if (!ids) return reply(message, connection, kNHInvalidRequest);
        // A set, so an identifier given twice is cleared once.
        std::set<uint64_t> wanted;
        for (size_t i = 0; i < ids->count(); ++i) {
            auto id = prim::cast<hopwire::UInt64>(ids->get(i));
            if (!id) return reply(message, connection, kNHInvalidRequest);
            wanted.insert(id->value());
        }
        // Everything is checked before anything changes.
        std::map<std::string, std::vector<NHBulletinRequest>> byService;
        // With 3 shown and 9 unknown, the request for both is refused and 3 stays. A provider that
        // is no longer registered also refuses the whole request, since there is nobody to tell of
        // the clear.
        for (uint64_t id : wanted) {
            auto it = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.id == id; });
            if (it == shown.end()) return reply(message, connection, kNHUnknownBulletin);
            if (!providers.count(it->service)) return reply(message, connection, kNHProviderUnavailable);
            byService[it->service].push_back(it->request);
        }
        // Must come before the erase, which destroys the record identifiers read here.
        for (const auto& s : shown)
            if (wanted.count(s.id)) noteGone(s.service, s.request.recordID);
        std::erase_if(shown, [&](const Shown& s) { return wanted.count(s.id) != 0; });
        // One reply for all providers concerned, sent when the last has come back. An empty list
        // of identifiers makes no calls, so the reply goes out with success on return.
        auto w = waiter(connection, message);
        for (auto& [service, requests] : byService) clearRequests(providers[service], std::move(requests), w);
    }

    // Clears a whole section or a range of dates. The provider is told even when nothing of it is
    // shown, as it may know of notifications the hub does not.
    void clearSection(hopwire::Connection& connection, const std::string& op, const hopwire::Dictionary& message) {
        auto provider = providerForSection(text(message, wire::kSection));
        if (!provider) return reply(message, connection, kNHProviderUnavailable);
        const bool all = op == wire::kOpClearAll;
        Clock::time_point from{}, to{};
        if (!all) {
            auto f = message.get<hopwire::Date>(wire::kFrom);
            auto t = message.get<hopwire::Date>(wire::kTo);
            // Written as a negated less-than so that a NaN, which fails every comparison, is
            // refused as well.
            if (!f || !t || !(std::abs(f->value()) < 1e12) || !(std::abs(t->value()) < 1e12))
                return reply(message, connection, kNHInvalidRequest);
            from = wire::timeFromWire(f->value());
            to = wire::timeFromWire(t->value());
        }
        const std::string service = provider->service;
        auto cleared = [&](const Shown& s) {
            // Both ends belong to the range. With `from` later than `to` nothing matches here, and
            // the provider still gets the call.
            return s.service == service && (all || (s.request.date >= from && s.request.date <= to));
        };
        std::vector<std::string> records;
        for (const auto& s : shown)
            if (cleared(s)) {
                noteGone(s.service, s.request.recordID);
                records.push_back(s.request.recordID);
            }
        std::erase_if(shown, cleared);
        // Has to follow the collection above and precede the call, as in clearRequests.
        noteClearsAsked(service, records);
        auto w = waiter(connection, message);
        enqueue(provider, {[this, service, all, from, to] {
                               auto m = method(all ? wire::kMethodClearAll : wire::kMethodClearRange);
                               if (!all) {
                                   m->setDate(wire::kFrom, wire::timeToWire(from));
                                   m->setDate(wire::kTo, wire::timeToWire(to));
                               }
                               m->set(wire::kClearedInfo, wire::encodeClearedInfo(storedClearedInfo(service)));
                               return m;
                           },
                           [this, service, w, records](const Reply& r) {
                               noteClearsAnswered(service, records);
                               if (!r) w->status = kNHProviderUnavailable;
                               storeClearedInfo(service, r);
                           }});
    }

    // Passes the user's choice to the provider and then clears the notification. Checks come
    // first, so a refused action leaves the notification on screen.
    void action(hopwire::Connection& connection, const hopwire::Dictionary& message) {
        const uint64_t id = message.getUInt64(wire::kId);
        const std::string actionID = text(message, wire::kActionID);
        auto it = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.id == id; });
        if (it == shown.end()) return reply(message, connection, kNHUnknownBulletin);
        NHActionResponse response;
        if (actionID.empty()) {
            response.actionType = kNHActionTypeDefault;
        } else {
            bool known = false;
            // The action must be one the notification offers in some layout; the layout itself is
            // not compared.
            for (const auto& [layout, actions] : it->request.supplementaryActionsByLayout)
                for (const auto& a : actions) known = known || a.identifier == actionID;
            if (!known) return reply(message, connection, kNHUnknownAction);
            response.actionType = kNHActionTypeSupplementary;
            response.actionID = actionID;
        }
        auto providerIt = providers.find(it->service);
        if (providerIt == providers.end()) return reply(message, connection, kNHProviderUnavailable);
        auto provider = providerIt->second;
        response.bulletinRecordID = it->request.recordID;
        response.sectionID = it->request.sectionID;
        response.context = it->request.context;
        // Recorded for the default action alone, and just when it has a URL to launch.
        if (actionID.empty() && it->request.defaultAction && !it->request.defaultAction->launchURL.empty()) {
            if (openedURLs.size() >= kMaxOpenedURLs) openedURLs.pop_front();
            openedURLs.push_back(it->request.defaultAction->launchURL);
        }
        // A notification the user acted on is dealt with: it leaves the
        // screen and is dismissed as if cleared.
        NHBulletinRequest request = it->request;
        shown.erase(it);
        auto w = waiter(connection, message);
        // Queued ahead of the clear, so the provider handles the action before it is told that the
        // notification is gone. Both share one waiter, and the user's reply waits for both.
        enqueue(provider, {[response] {
                               auto m = method(wire::kMethodAction);
                               m->set(wire::kResponse, wire::encodeActionResponse(response));
                               return m;
                           },
                           [w](const Reply& r) {
                               if (!r) w->status = kNHProviderUnavailable;
                           }});
        clearRequests(provider, {std::move(request)}, w);
    }
};

std::unique_ptr<Hub> Hub::create(const fs::path& socketPath, const fs::path& clearedInfoPath) {
    auto impl = std::make_shared<Hub::Impl>();
    impl->clearedInfoPath = clearedInfoPath;
    // Loaded before the socket is opened, so the first provider to register already gets its
    // stored info.
    impl->loadClearedInfo();
    impl->listenFd = net::listenSeqpacket(socketPath);
    // Null tells the caller that the socket could not be opened; nothing has been started by then.
    if (!impl->listenFd) return nullptr;
    // Given a weak reference, so serving connections does not keep the hub alive after its owner
    // lets go.
    impl->acceptSource =
        hopwire::serveConnections(impl->listenFd.get(), impl->queue, std::weak_ptr<Hub::Impl>(impl));
    return std::unique_ptr<Hub>(new Hub(std::move(impl)));
}

Hub::~Hub() {
    // Stops new connections first, so none can register while the state is being taken down.
    if (impl_->acceptSource) impl_->acceptSource->cancel();
    auto impl = std::move(impl_);
    // Runs on the queue and waits, so the state is not cleared in the middle of a handler. For the
    // same reason the hub must not be destroyed from its own queue, which would wait for itself.
    impl->queue->sync([&] {
        impl->providers.clear();
        impl->shown.clear();
    });
}

int hubMain(int argc, char** argv) {
    return process::runRootHub(argc, argv, "noticehubd", hubLockName(), hubSocketName(), [](const fs::path& socket) {
        // The shared_ptr<void> keeps the deleter of the unique_ptr it is made from, so ~Hub still
        // runs. A null result from create becomes an empty pointer.
        return std::shared_ptr<void>(Hub::create(socket, clearedInfoStorePath()));
    });
}

} // namespace tessel::noticehub
