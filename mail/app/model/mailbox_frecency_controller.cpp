/*
 * Loads a recents store at run time, writes mailbox uses into it and reads them back to order
 * mailboxes and message sources. Reads go through searchMailboxURLs, which turns the store's C
 * callback into a future; rankedMailboxURLs then blocks its caller on that future for up to
 * kStoreTimeout. Both orderings map URLs to their items, walk the ranking against that map and
 * append whatever is left. A failed or late search goes to the log and comes back as an empty
 * ranking, which the orderings answer with their input unchanged. The debug screen at the end is
 * independent of the store.
 */
#include "mail/app/model/mailbox_frecency_controller.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "mail/app/model/mini_mall_source.h"
#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/primlib/error.h"
#include "platform/primlib/future.h"
#include "platform/touchviews/tv_navigation_controller.h"

namespace tessel::quillon {

namespace {

const log::Logger& frecencyLog() {
    static const log::Logger logger("com.corvex.mail", "MailboxFrecency");
    return logger;
}

// The store's entry points, bound by name once per process.
struct LatelyUsed {
    // decltype only reads the declared signatures, so these members stay in step with the store's
    // header without the program linking against the library.
    decltype(&LURecentContactsLibraryDefaultInstance) defaultInstance = nullptr;
    decltype(&LURecentContactsLibraryRecordContactEvents) recordContactEvents = nullptr;
    decltype(&LURecentContactsLibraryPerformRecentsSearch) performRecentsSearch = nullptr;
    decltype(&LURecentContactsLibraryRemoveRecentContacts) removeRecentContacts = nullptr;
    const char* addressKindURL = nullptr;
    // All five symbols must be present; a library that has only some of them counts as not loaded.
    bool loaded() const { return defaultInstance && recordContactEvents && performRecentsSearch && removeRecentContacts && addressKindURL; }
};

const LatelyUsed& latelyUsed() {
    static LatelyUsed lib;
    static std::once_flag once;
    // The lambda returns normally on failure too, so call_once counts it as done: a missing
    // library is not looked for again, and later callers read the table without a lock.
    std::call_once(once, [] {
        const std::string path = paths::resolve(kLatelyUsedLibraryPath).string();
        // RTLD_NOW resolves the library's undefined functions here, so a broken dependency fails
        // at the load and not at a first call. RTLD_LOCAL keeps its symbols out of the lookups of
        // libraries loaded later.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            frecencyLog().error("### Failed to Soft Linked: %{public}s", path);
            return;
        }
        // Never closed: the process keeps the store for its life.
        lib.defaultInstance = reinterpret_cast<decltype(lib.defaultInstance)>(dlsym(handle, "LURecentContactsLibraryDefaultInstance"));
        lib.recordContactEvents =
            reinterpret_cast<decltype(lib.recordContactEvents)>(dlsym(handle, "LURecentContactsLibraryRecordContactEvents"));
        lib.performRecentsSearch =
            reinterpret_cast<decltype(lib.performRecentsSearch)>(dlsym(handle, "LURecentContactsLibraryPerformRecentsSearch"));
        lib.removeRecentContacts =
            reinterpret_cast<decltype(lib.removeRecentContacts)>(dlsym(handle, "LURecentContactsLibraryRemoveRecentContacts"));
        // The symbol's own address is taken as the text, with no dereference, which fits an
        // exported character array and not an exported pointer.
        lib.addressKindURL = static_cast<const char*>(dlsym(handle, "LUAddressKindURL"));
        if (!lib.loaded()) {
            frecencyLog().error("### Failed to Soft Linked: %{public}s", path);
            // Clears a half-bound table, so that no caller can pick up a single pointer that did
            // resolve.
            lib = LatelyUsed{};
        }
    });
    return lib;
}

prim::Ref<prim::Error> frecencyError(const std::string& text) {
    return prim::Error::make("com.corvex.mail.frecency", 1, text);
}

// Runs the mailbox URL query and resolves the promise with what it found.
// The promise may be given up on (the wait timed out): the search's
// completion then still finds it alive.
prim::Future<std::vector<std::string>> searchMailboxURLs(LURecentContactsLibrary* library, bool frecencyOrder) {
    prim::Promise<std::vector<std::string>> promise;
    auto future = promise.future();
    const auto& lu = latelyUsed();
    // Reported through the future rather than by a separate return value, so callers handle a
    // missing store and a failed search in one place.
    if (!lu.loaded() || !library) {
        promise.fail(frecencyError("the recents store is not loaded"));
        return future;
    }
    const char* kinds[] = {lu.addressKindURL};
    const char* domains[] = {kMailboxFrecencyRecentsDomain};
    LUSearchQuery query{kinds, 1, domains, 1, frecencyOrder ? 1 : 0};
    // A heap copy crosses the C interface as a plain pointer and settles the same future. The
    // completion frees it, so the store has to call back exactly once: a second call would use
    // freed memory, and a missing one would leak the copy.
    auto* held = new prim::Promise<std::vector<std::string>>(promise);
    lu.performRecentsSearch(
        library, &query,
        [](void* context, const char* const* addresses, size_t count, const char* error) {
            // Takes ownership before anything else, so the error path and the success path both
            // free the promise.
            std::unique_ptr<prim::Promise<std::vector<std::string>>> p(static_cast<prim::Promise<std::vector<std::string>>*>(context));
            if (error) {
                p->fail(frecencyError(error));
                return;
            }
            std::vector<std::string> found;
            // Each address is copied into a string of its own, so the result does not depend on
            // the callback's array. A count of 0 succeeds with an empty list.
            for (size_t i = 0; i < count; ++i) found.emplace_back(addresses[i]);
            p->succeed(std::move(found));
        },
        held);
    return future;
}

// A null error stands for a wait that ran out; the callers pass nullptr when the future has not
// finished.
std::string describe(const prim::Ref<prim::Error>& error) { return error ? error->description() : "timed out"; }

} // namespace

std::shared_ptr<MailboxFrecencyController> MailboxFrecencyController::sharedInstance() {
    // The static local makes one instance even when threads race for it. Without the store the
    // instance still exists, over a null library, and its recording and ordering methods then have
    // no effect on the store or the order.
    static std::shared_ptr<MailboxFrecencyController> instance = [] {
        const auto& lu = latelyUsed();
        return initWithLibrary(lu.loaded() ? lu.defaultInstance() : nullptr);
    }();
    return instance;
}

std::shared_ptr<MailboxFrecencyController> MailboxFrecencyController::initWithLibrary(LURecentContactsLibrary* library) {
    // The constructor is private, which make_shared cannot reach. The library pointer is only
    // borrowed; nothing here releases it.
    return std::shared_ptr<MailboxFrecencyController>(new MailboxFrecencyController(library));
}

void MailboxFrecencyController::recordEventWithMailboxURLString(std::string_view mailboxURLString) {
    if (mailboxURLString.empty()) return;
    const auto& lu = latelyUsed();
    if (!lu.loaded() || !library_) return;
    // A string_view need not end in a null character, and the event takes a C string. This copy
    // supplies the terminator and has to live until the record call below.
    const std::string address(mailboxURLString);
    // Seconds since the epoch with their fraction: 1,700,000,000,250 ms becomes 1700000000.25.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    LURecentEvent event{address.c_str(), nullptr, lu.addressKindURL, now, 0, 0, 1};
    lu.recordContactEvents(library_, &event, 1, kMailboxFrecencyRecentsDomain, nullptr);
}

std::string MailboxFrecencyController::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "<MailboxFrecencyController: %p>", static_cast<const void*>(this));
    return text;
}

std::vector<std::string> MailboxFrecencyController::rankedMailboxURLs() {
    auto future = searchMailboxURLs(library_, true);
    // The wait comes first, because result() is read only once the future has finished. On a
    // timeout only the waiting ends; the search may still complete later.
    if (!future.wait(kStoreTimeout) || !future.result()) {
        frecencyLog().error("%@ error determining mailbox frecency: %{public}@", description(),
                            future.isFinished() ? describe(future.result().error()) : describe(nullptr));
        return {};
    }
    return future.result().value();
}

std::vector<mail::MFMailboxUidRef> MailboxFrecencyController::orderedMailboxUidsForAccount(const mail::MailAccountRef& account) {
    if (!account) return {};
    auto all = account->allMailboxUids();
    const auto ranked = rankedMailboxURLs();
    if (ranked.empty()) return all;
    std::map<std::string, mail::MFMailboxUidRef> byURL;
    for (const auto& mailbox : all) {
        if (!mailbox) continue;
        auto url = mailbox->URLString();
        // Mailboxes without a URL cannot match a ranking entry; they are left to the last loop.
        if (!url.empty()) byURL.emplace(url, mailbox); // the first mailbox of a URL ranks
    }
    std::vector<mail::MFMailboxUidRef> out;
    // With mailboxes A, B, C, D and the ranking D, X, B, this loop places D and B and skips X,
    // which belongs to no mailbox here. The last loop adds A and C, giving D, B, A, C.
    for (const auto& url : ranked) {
        if (byURL.empty()) break;
        auto it = byURL.find(url);
        if (it == byURL.end()) continue;
        out.push_back(it->second);
        // Erasing keeps a URL that is ranked twice from placing its mailbox twice, and lets the
        // loop stop as soon as the map is empty.
        byURL.erase(it);
    }
    // The others in the account's own order, every one of them (two
    // mailboxes of one URL included).
    for (const auto& mailbox : all)
        if (mailbox && std::find(out.begin(), out.end(), mailbox) == out.end()) out.push_back(mailbox);
    return out;
}

std::vector<std::shared_ptr<MiniMallSource>> MailboxFrecencyController::orderedArrayOfSources(
    const std::vector<std::shared_ptr<MiniMallSource>>& sources) {
    const auto ranked = rankedMailboxURLs();
    if (ranked.empty()) return sources;
    std::map<std::string, std::shared_ptr<MiniMallSource>> byURL;
    std::vector<std::shared_ptr<MiniMallSource>> unranked;
    for (const auto& source : sources) {
        if (!source) continue;
        for (const auto& mailbox : source->mailboxUids()) {
            auto url = mailbox ? mailbox->URLString() : std::string();
            // One mailbox without a URL is enough to list its source here. Such a source goes
            // ahead of those whose URLs were merely not ranked, unless another of its mailboxes
            // earns it a rank.
            if (url.empty()) unranked.push_back(source);
            else byURL[url] = source;
        }
    }
    // A source of several mailboxes is placed once, at its best-ranked one.
    std::vector<std::shared_ptr<MiniMallSource>> out;
    auto placed = [&](const std::shared_ptr<MiniMallSource>& s) { return std::find(out.begin(), out.end(), s) != out.end(); };
    // With S1 holding a and b, S2 holding c, and the ranking c, b, a, the result is S2, S1: b
    // places S1, and a then finds it already placed.
    for (const auto& url : ranked) {
        if (byURL.empty()) break;
        auto it = byURL.find(url);
        if (it == byURL.end()) continue;
        if (!placed(it->second)) out.push_back(it->second);
        byURL.erase(it);
    }
    for (const auto& source : unranked)
        if (!placed(source)) out.push_back(source);
    // The rest as given, sources without any mailbox among them.
    for (const auto& source : sources)
        if (source && !placed(source)) out.push_back(source);
    return out;
}

void MailboxFrecencyController::removeAllDataBelongingToAccount(const mail::MailAccountRef& account) {
    if (!account) return;
    const auto& lu = latelyUsed();
    auto* library = lu.loaded() ? lu.defaultInstance() : nullptr;
    // The order of the hits does not matter for a removal, so frecency order is not asked for.
    // Library and account are captured by value, because the wait below can time out and this
    // method return before the continuation runs.
    auto removal = searchMailboxURLs(library, false).then(nullptr, [library, account](const std::vector<std::string>& found) {
        if (found.empty()) return prim::Future<void>::ready(prim::Result<void>());
        std::vector<const char*> owned;
        for (const auto& url : found)
            if (account->ownsMailboxUidWithURL(url)) owned.push_back(url.c_str());
        const char* domains[] = {kMailboxFrecencyRecentsDomain};
        // Starts as an empty string, so the error text is readable even if a failing call writes
        // nothing into it.
        char error[256] = "";
        if (!owned.empty() &&
            latelyUsed().removeRecentContacts(library, owned.data(), owned.size(), domains, 1, error, sizeof error) != 0)
            return prim::Future<void>::ready(prim::Result<void>(frecencyError(error)));
        return prim::Future<void>::ready(prim::Result<void>());
    });
    if (!removal.wait(kStoreTimeout) || !removal.result()) {
        frecencyLog().error("%@ error removing mailbox frecency information: %{public}@", description(),
                            removal.isFinished() ? describe(removal.result().error()) : describe(nullptr));
    }
}

// ---- Debug screen -------------------------------------------------------------

std::shared_ptr<MailboxPredictorDebugViewController> MailboxPredictorDebugViewController::initWithAlgoritmResultOutputDismiss(
    const std::optional<std::string>& algorithm, const std::optional<std::string>& result, const std::optional<std::string>& output,
    std::function<void()> dismiss) {
    auto vc = std::make_shared<MailboxPredictorDebugViewController>();
    vc->algorithm_ = algorithm.value_or("nil");
    vc->result_ = result.value_or("nil");
    vc->output_ = output.value_or("No output");
    vc->dismissBlock_ = std::move(dismiss);
    return vc;
}

void MailboxPredictorDebugViewController::viewDidLoad() {
    TVViewController::viewDidLoad();
    setTitle("Mailbox Prediction Debug");
    // The button's block would otherwise hold the controller, which holds the button through its
    // navigation item, and neither would be released.
    std::weak_ptr<MailboxPredictorDebugViewController> weak =
        std::static_pointer_cast<MailboxPredictorDebugViewController>(sharedController());
    navigationItem()->setRightBarButtonItem(
        tv::TVBarButtonItem::itemWithTitle("Dismiss", tv::TVBarButtonItemStyle::Done, [weak](tv::TVBarButtonItem&) {
            // The dismiss block may be empty, and calling an empty std::function throws.
            if (auto self = weak.lock(); self && self->dismissBlock_) self->dismissBlock_();
        }));
    auto root = view();
    root->setBackgroundColor(tv::TVColor::whiteColor());
    auto stack = std::make_shared<tv::TVStackView>();
    stack->setAxis(tv::TVLayoutConstraintAxis::Vertical);
    stack->setFrame(root->bounds());
    stack->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    stack->setLayoutMargins({8, 8, 8, 8});
    stack->setLayoutMarginsRelativeArrangement(true);
    stack->setSpacing(8);
    root->addSubview(stack);
    auto prediction = std::make_shared<tv::TVLabel>();
    prediction->setFont(tv::TVFont::boldSystemFontOfSize(20));
    prediction->setText("Prediction: " + result_);
    auto model = std::make_shared<tv::TVLabel>();
    model->setFont(tv::TVFont::boldSystemFontOfSize(14));
    model->setText("Model: " + algorithm_);
    outputTextView_ = std::make_shared<tv::TVTextView>();
    outputTextView_->setFont(tv::TVFont::systemFontOfSize(14));
    outputTextView_->setEditable(false);
    outputTextView_->setText(output_);
    stack->addArrangedSubview(prediction);
    stack->addArrangedSubview(model);
    stack->addArrangedSubview(outputTextView_);
}

bool MailboxPredictorDebugViewController::canPerformSelectAll() const {
    if (!outputTextView_) return false;
    const auto range = outputTextView_->selectedRange();
    // For a text of length 10, a selection at 0 of length 10 answers false and one of length 4
    // answers true. An empty text with the cursor at 0 answers false, as there is nothing to
    // select.
    return range.location != 0 || range.length != outputTextView_->text().size();
}

void MailboxPredictorDebugViewController::selectAll() {
    if (outputTextView_) outputTextView_->selectAll();
}

} // namespace tessel::quillon
