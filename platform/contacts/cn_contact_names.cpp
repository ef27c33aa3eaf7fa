// Names and monograms of contacts, and the store's change observers.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/contacts/cn_contacts.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_graphics.h"

namespace tessel::contacts {

// A change is reported on the thread that saved; an observer's owner may be
// going away on another thread at that moment. Removal therefore marks the
// entry so that a report already under way skips it, and waits for a call
// of it that has already begun (unless that call is on the removing thread:
// an observer may remove itself).
struct CNContactStore::Observers {
    // The mutex guards removed and calling, while fn runs without it. calling is a list because
    // several threads, or nested reports on one thread, can be inside the same observer at once.
    struct Entry {
        ChangeObserver fn;
        bool removed = false;
        std::vector<std::thread::id> calling;
    };
    std::mutex mutex;
    std::condition_variable callEnded;
    std::map<uint64_t, std::shared_ptr<Entry>> observers;
    uint64_t next = 1;
    bool registered = false;

    void fire() {
        // The entries are copied so that an observer may add or remove observers while the report
        // runs. One added meanwhile is first called by the next report.
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(mutex);
            for (auto& [token, entry] : observers) entries.push_back(entry);
        }
        const auto self = std::this_thread::get_id();
        for (auto& entry : entries) {
            {
                std::lock_guard lock(mutex);
                // This check and the entry in calling share one lock, so a removal either is seen
                // here or sees this call and waits for it.
                if (entry->removed) continue;
                entry->calling.push_back(self);
            }
            entry->fn();
            std::lock_guard lock(mutex);
            // Only one occurrence is erased: a nested report on this thread has put the same id in
            // twice, and the outer call is still running.
            entry->calling.erase(std::find(entry->calling.begin(), entry->calling.end(), self));
            callEnded.notify_all();
        }
    }

    void remove(uint64_t token) {
        std::unique_lock lock(mutex);
        auto it = observers.find(token);
        if (it == observers.end()) return;
        auto entry = it->second;
        observers.erase(it);
        entry->removed = true;
        const auto self = std::this_thread::get_id();
        // Waiting releases the mutex, which fire needs to take its id out. With calling holding
        // this thread and another, the wait ends once the other has left.
        callEnded.wait(lock, [&] {
            return std::all_of(entry->calling.begin(), entry->calling.end(), [&](auto id) { return id == self; });
        });
    }
};

CNContactStore::~CNContactStore() {
    // The context pointer is the one given at registration, so it has to be read while observers_
    // still exists.
    if (observers_ && observers_->registered && cardfile_) cardfile::CrdCardfileUnregisterCallbacks(cardfile_, observers_.get());
}

CNContactRef CNContactStore::contactForEmailAddress(const std::string& address) const {
    if (!cardfile_ || address.empty()) return nullptr;
    // When several people share the address, the first one returned is used.
    auto people = cardfile::CrdCardfileCopyPeopleWithEmailAddress(cardfile_, address);
    return people.empty() ? nullptr : CNContactFromPerson(people.front());
}

uint64_t CNContactStore::addChangeObserver(ChangeObserver observer) {
    if (!observers_) observers_ = std::make_shared<Observers>();
    std::lock_guard lock(observers_->mutex);
    // The address book gets one pair of callbacks per store, however many observers are added;
    // fire then spreads each change to them.
    if (!observers_->registered && cardfile_) {
        // The callback holds the observers weakly, so it does not keep them alive after the store;
        // locking them keeps them in place for the length of one report.
        std::weak_ptr<Observers> weak = observers_;
        auto fire = [weak](const cardfile::CrdCardfileRef&, void*) {
            if (auto o = weak.lock()) o->fire();
        };
        cardfile::CrdCardfileRegisterChangeCallback(cardfile_, fire, observers_.get());
        cardfile::CrdCardfileRegisterExternalChangeCallback(cardfile_, fire, observers_.get());
        observers_->registered = true;
    }
    // Tokens count up from 1, and a removed observer's token is not handed out again.
    const uint64_t token = observers_->next++;
    observers_->observers[token] = std::make_shared<Observers::Entry>(Observers::Entry{std::move(observer), false, {}});
    return token;
}

void CNContactStore::removeChangeObserver(uint64_t token) {
    if (observers_) observers_->remove(token);
}

namespace {

// The first character (a whole UTF-8 sequence), upper-cased when ASCII.
std::string firstCharacter(const std::string& s) {
    if (s.empty()) return {};
    const auto lead = static_cast<unsigned char>(s[0]);
    // The top bits of the lead byte give the sequence length: 0xC3 shifted right by 5 is 6, so two
    // bytes are taken. A stray continuation byte counts as one.
    size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    if (n > s.size()) n = 1;
    std::string out = s.substr(0, n);
    if (n == 1) out[0] = static_cast<char>(std::toupper(lead));
    return out;
}

class CNMonogram : public tv::TVImage {
public:
    CNMonogram(std::string initials, double diameter)
        : TVImage("monogram", {diameter, diameter}), initials_(std::move(initials)) {}
    bool drawInGraphics(tv::TVGraphics& graphics, const tv::TVRect& rect, const tv::TVColor&) const override {
        graphics.fillEllipse(rect, tv::TVColor{0.63, 0.65, 0.69, 1});
        // Without initials the plain disc is the finished picture, so this still reports success.
        if (initials_.empty()) return true;
        // The text scales with the disc: a diameter of 40 gives a font size of 16.8.
        const auto font = tv::TVFont::boldSystemFontOfSize(rect.height() * 0.42);
        const double width = font.widthOfText(initials_);
        // Half the text width to the left and half the capital height below the middle centre the
        // capitals in the disc.
        graphics.text(initials_, {rect.midX() - width / 2, rect.midY() + font.capHeight() / 2}, font,
                      tv::TVColor{1, 1, 1, 1});
        return true;
    }

private:
    std::string initials_;
};

} // namespace

std::string CNMonogramInitials(const CNContact* contact, const std::string& emailAddress) {
    if (contact) {
        // "ann" and "lee" give "AL"; a contact with just one of the names gives a single letter.
        std::string initials = firstCharacter(contact->givenName) + firstCharacter(contact->familyName);
        if (!initials.empty()) return initials;
    }
    // Reached without a contact or when both names are empty. Only the part before the @ counts,
    // so an address that starts with @ gives no initials.
    const auto at = emailAddress.find('@');
    return firstCharacter(at == std::string::npos ? emailAddress : emailAddress.substr(0, at));
}

std::shared_ptr<tv::TVImage> CNMonogramImage(const std::string& initials, double diameter) {
    return std::make_shared<CNMonogram>(initials, diameter);
}

} // namespace tessel::contacts
