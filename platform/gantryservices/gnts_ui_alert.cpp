/*
 * Holds alerts and their actions, shows them through a TVAlertController and carries them through
 * a keyed archive. Encoding writes texts, styles and actions; decoding checks each member and
 * gives null as soon as one is out of bounds, which unarchivedAlert reports as an error. Handlers
 * are not archived, compared or copied, so an action that was decoded or deep-copied has to be
 * given its handler again. Actions enter a decoded alert through addAction, so it keeps the same
 * rules as one built by hand.
 */
#include "platform/gantryservices/gnts_ui_alert.h"

#include <functional>

#include "platform/foundation/gnd_keyed_archiver.h"

namespace tessel::gantryservices {

using prim::Ref;

namespace {

constexpr const char* kIdentifierKey = "identifier";
constexpr const char* kTitleKey = "title";
constexpr const char* kMessageKey = "message";
constexpr const char* kStyleKey = "style";
constexpr const char* kActionsKey = "actions";

gnd::GndClassList actionMembers() { return {&gnd::GndStringClass(), &gnd::GndNumberClass()}; }

// Matches what encodeWithCoder writes: strings, the style number, the actions array and the
// actions inside it.
gnd::GndClassList alertMembers() {
    return {&gnd::GndStringClass(), &gnd::GndNumberClass(), &gnd::GndArrayClass(),
            &GNTSUIAlertAction::secureCodingClass()};
}

// A text member: absent is empty; present must be a string within `limit`.
std::optional<std::string> textMember(const prim::Dictionary& coder, const char* key, size_t limit) {
    auto v = coder.get(key);
    // The outer optional tells refusal from absence: a missing member is an engaged empty string,
    // while nullopt makes the caller reject the whole object.
    if (!v) return std::string();
    auto s = prim::cast<prim::String>(v);
    // The limit counts bytes of the stored string, not characters, and a text of exactly `limit`
    // bytes passes.
    if (!s || s->value().size() > limit) return std::nullopt;
    return s->value();
}

// A style member: absent is `fallback`; present must be a number in [0, max].
std::optional<int64_t> styleMember(const prim::Dictionary& coder, int64_t fallback, int64_t max) {
    // Presence is tested apart from the value, so a style that is there but is not a number is
    // refused instead of quietly becoming the fallback.
    if (!coder.get(kStyleKey)) return fallback;
    auto n = coder.getInt(kStyleKey);
    // The range is checked on the full 64-bit number, before the callers cast it to their enum.
    if (!n || *n < 0 || *n > max) return std::nullopt;
    return *n;
}

tv::TVAlertActionStyle tvStyle(GNTSUIAlertActionStyle style) {
    switch (style) {
    case kGNTSUIAlertActionStyleCancel: return tv::TVAlertActionStyle::Cancel;
    case kGNTSUIAlertActionStyleDestructive: return tv::TVAlertActionStyle::Destructive;
    default: return tv::TVAlertActionStyle::Default;
    }
}

// The shifts of the seed make the result depend on the order of the two arguments, unlike a plain
// xor.
size_t combine(size_t seed, size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

} // namespace

// ---- GNTSUIAlertAction ------------------------------------------------------

prim::TypeID GNTSUIAlertAction::staticTypeID() {
    // Registered once, at the first call; isEqual compares type ids and relies on every call
    // giving the same one.
    static const prim::TypeID id = prim::registerType("GNTSUIAlertAction");
    return id;
}

const gnd::GndCodingClass& GNTSUIAlertAction::secureCodingClass() {
    static const gnd::GndCodingClass c{"GNTSUIAlertAction", &GNTSUIAlertAction::initWithCoder, &actionMembers};
    return c;
}

Ref<GNTSUIAlertAction> GNTSUIAlertAction::make(std::string title, GNTSUIAlertActionStyle style, Handler handler) {
    return Ref<GNTSUIAlertAction>::adopt(new GNTSUIAlertAction(std::move(title), style, std::move(handler)));
}

GNTSUIAlertAction::Handler GNTSUIAlertAction::handler() const {
    // Returns a copy made under the lock, so the caller can run it after the lock is released
    // while another thread replaces the stored one.
    std::lock_guard lock(mu_);
    return handler_;
}

void GNTSUIAlertAction::setHandler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
}

// The handler is code and has no archived form, so only the title and style are written.
void GNTSUIAlertAction::encodeWithCoder(prim::Dictionary& coder) const {
    coder.set(kTitleKey, title_);
    coder.set(kStyleKey, static_cast<int64_t>(style_));
}

Ref<prim::Value> GNTSUIAlertAction::initWithCoder(const prim::Dictionary& coder) {
    auto title = textMember(coder, kTitleKey, kGNTSUIAlertMaxTextBytes);
    auto style = styleMember(coder, kGNTSUIAlertActionStyleDefault, kGNTSUIAlertActionStyleDestructive);
    // Both results are checked before either is dereferenced. A missing title is fine and decodes
    // as empty; one that is too long or not a string is not.
    if (!title || !style) return nullptr;
    return make(std::move(*title), static_cast<GNTSUIAlertActionStyle>(*style));
}

std::string GNTSUIAlertAction::description() const {
    return "<GNTSUIAlertAction: title: " + title_ + ", style: " + std::to_string(style_) + ">";
}

bool GNTSUIAlertAction::isEqual(const prim::Object& other) const {
    // The type check must precede the static_cast, which does no checking of its own.
    if (other.typeID() != staticTypeID()) return false;
    const auto& o = static_cast<const GNTSUIAlertAction&>(other);
    return title_ == o.title_ && style_ == o.style_;
}

// Uses the same two fields as isEqual, so equal actions hash alike; the handler is left out of
// both.
size_t GNTSUIAlertAction::hash() const { return combine(std::hash<std::string>()(title_), style_); }

Ref<prim::Value> GNTSUIAlertAction::deepCopy() const { return make(title_, style_); }

// ---- GNTSUIAlert ------------------------------------------------------------

prim::TypeID GNTSUIAlert::staticTypeID() {
    static const prim::TypeID id = prim::registerType("GNTSUIAlert");
    return id;
}

const gnd::GndCodingClass& GNTSUIAlert::secureCodingClass() {
    static const gnd::GndCodingClass c{"GNTSUIAlert", &GNTSUIAlert::initWithCoder, &alertMembers};
    return c;
}

Ref<GNTSUIAlert> GNTSUIAlert::make(std::string identifier, std::string title, std::string message,
                                   GNTSUIAlertStyle style) {
    return Ref<GNTSUIAlert>::adopt(new GNTSUIAlert(std::move(identifier), std::move(title), std::move(message), style));
}

bool GNTSUIAlert::addAction(Ref<GNTSUIAlertAction> action) {
    // A refusal leaves the list as it was. Besides null and a full list, a second Cancel action is
    // turned away, so an alert has at most one.
    if (!action || actions_.size() >= kGNTSUIAlertMaxActions) return false;
    if (action->style() == kGNTSUIAlertActionStyleCancel) {
        for (const auto& a : actions_)
            if (a->style() == kGNTSUIAlertActionStyleCancel) return false;
    }
    actions_.push_back(std::move(action));
    return true;
}

std::shared_ptr<tv::TVAlertController> GNTSUIAlert::alertController() {
    // The controller is made at the first call and kept. Its buttons are taken from the list at
    // that moment, so actions have to be added before this is called.
    if (alertController_) return alertController_;
    auto controller = tv::TVAlertController::alertControllerWithTitleMessagePreferredStyle(
        title_, message_,
        style_ == kGNTSUIAlertStyleActionSheet ? tv::TVAlertControllerStyle::ActionSheet
                                                : tv::TVAlertControllerStyle::Alert);
    // Each closure holds its own reference to the action, which keeps the action alive for the tap
    // even if the alert has gone by then.
    for (const auto& action : actions_) {
        // The handler is looked up at the tap, so one set after the
        // controller was made still runs.
        controller->addAction(tv::TVAlertAction::actionWithTitleStyleHandler(
            action->title(), tvStyle(action->style()), [action](tv::TVAlertAction&) {
                // handler() hands back a copy and has released its lock by now, so the handler may
                // call setHandler on the same action without deadlock. With no handler set, the
                // tap does nothing here.
                if (auto handler = action->handler()) handler(*action);
            }));
    }
    alertController_ = controller;
    return alertController_;
}

void GNTSUIAlert::encodeWithCoder(prim::Dictionary& coder) const {
    coder.set(kIdentifierKey, identifier_);
    coder.set(kTitleKey, title_);
    coder.set(kMessageKey, message_);
    coder.set(kStyleKey, static_cast<int64_t>(style_));
    auto actions = prim::Array::make(actions_.size());
    for (const auto& a : actions_) actions->append(a);
    coder.set(kActionsKey, actions);
}

Ref<prim::Value> GNTSUIAlert::initWithCoder(const prim::Dictionary& coder) {
    auto identifier = textMember(coder, kIdentifierKey, kGNTSUIAlertMaxIdentifierBytes);
    auto title = textMember(coder, kTitleKey, kGNTSUIAlertMaxTextBytes);
    auto message = textMember(coder, kMessageKey, kGNTSUIAlertMaxTextBytes);
    // The Alert style serves both as the value for a missing member and as the highest number
    // accepted.
    auto style = styleMember(coder, kGNTSUIAlertStyleAlert, kGNTSUIAlertStyleAlert);
    // An absent identifier arrives as an empty string and is refused here, which makes it the one
    // member that an archive must hold; title, message, style and actions may be missing.
    if (!identifier || identifier->empty() || !title || !message || !style) return nullptr;
    auto alert = make(std::move(*identifier), std::move(*title), std::move(*message),
                      static_cast<GNTSUIAlertStyle>(*style));
    if (auto v = coder.get(kActionsKey)) {
        auto actions = prim::cast<prim::Array>(v);
        // The count is checked before the walk, so an oversized array is refused without building
        // any of its actions into the alert.
        if (!actions || actions->size() > kGNTSUIAlertMaxActions) return nullptr;
        for (const auto& item : *actions) {
            auto action = prim::cast<GNTSUIAlertAction>(item);
            // One bad item rejects the whole alert. addAction also returns false for a second
            // Cancel, so an archive with two of them does not decode.
            if (!action || !alert->addAction(action)) return nullptr;
        }
    }
    return alert;
}

prim::Result<std::vector<uint8_t>> GNTSUIAlert::archivedData() const {
    return gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*this);
}

prim::Result<Ref<GNTSUIAlert>> GNTSUIAlert::unarchivedAlert(std::span<const uint8_t> bytes) {
    // The alert's class is the only one named for the root. The cast below still guards the
    // result, so a root of another type becomes an error and not a null alert.
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses({&secureCodingClass()}, bytes);
    if (!decoded) return decoded.error();
    auto alert = prim::cast<GNTSUIAlert>(*decoded);
    if (!alert)
        return prim::makeError(gnd::kGndKeyedArchiverErrorDomain, gnd::kGndArchiveWrongRootClass, "not an alert");
    return alert;
}

std::string GNTSUIAlert::description() const {
    std::string out = "<GNTSUIAlert: identifier: " + identifier_ + ", title: " + title_ + ", actions: [";
    for (size_t i = 0; i < actions_.size(); ++i) {
        if (i) out += ", ";
        out += actions_[i]->title();
    }
    return out + "]>";
}

bool GNTSUIAlert::isEqual(const prim::Object& other) const {
    if (other.typeID() != staticTypeID()) return false;
    const auto& o = static_cast<const GNTSUIAlert&>(other);
    // Comparing the sizes here lets the loop below index both lists with one counter. Order
    // counts: the same actions in another order make a different alert.
    if (identifier_ != o.identifier_ || title_ != o.title_ || message_ != o.message_ || style_ != o.style_ ||
        actions_.size() != o.actions_.size())
        return false;
    for (size_t i = 0; i < actions_.size(); ++i)
        if (!actions_[i]->isEqual(*o.actions_[i])) return false;
    return true;
}

// Takes only the identifier and the number of actions. Equal alerts agree on both; alerts that
// differ just in title share a hash and are told apart by isEqual.
size_t GNTSUIAlert::hash() const { return combine(std::hash<std::string>()(identifier_), actions_.size()); }

Ref<prim::Value> GNTSUIAlert::deepCopy() const {
    auto copy = make(identifier_, title_, message_, style_);
    // Appends directly, without addAction, as the source list has already passed its checks. Each
    // action is copied too, so setting a handler on the copy's action leaves the original alone.
    // The controller is not carried over.
    for (const auto& a : actions_) copy->actions_.push_back(prim::cast<GNTSUIAlertAction>(a->deepCopy()));
    return copy;
}

} // namespace tessel::gantryservices
