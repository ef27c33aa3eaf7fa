/*
 * Turns a send-mail intent into a dictionary and back. Both directions use the same keys, and
 * reading is strict about kinds but lenient about absence: a missing field stays empty, while one
 * of the wrong kind refuses the whole intent.
 */
#include "platform/postdesk/pd_send_mail_intent.h"
#include "platform/primlib/texts.h"

namespace tessel::postdesk {

namespace {

prim::Ref<prim::Array> persons(const std::vector<intents::INPerson>& list) {
    auto a = prim::Array::make();
    for (const auto& p : list) a->append(p.dictionary());
    return a;
}

// Returns true for a missing key, leaving the list empty. On false the list may already hold the
// persons read before the bad one, so the caller has to drop it.
bool readPersons(const prim::Dictionary& d, const char* key, std::vector<intents::INPerson>* out) {
    auto value = d.get(key);
    if (!value) return true;
    auto a = prim::cast<prim::Array>(value);
    if (!a) return false;
    for (size_t i = 0; i < a->size(); ++i) {
        auto person = intents::INPerson::fromValue(a->at(i));
        if (!person) return false;
        out->push_back(*person);
    }
    return true;
}

} // namespace

prim::Ref<prim::Dictionary> PDSendMailIntent::dictionary() const {
    auto d = prim::Dictionary::make();
    d->set(intents::kINIntentClassKey, prim::String::make(PDSendMailIntentClass));
    d->set("senderAddresses", prim::stringArray(senderAddresses));
    d->set("to", persons(to));
    d->set("cc", persons(cc));
    d->set("bcc", persons(bcc));
    d->set("subject", prim::String::make(subject));
    d->set("body", prim::String::make(body));
    return d;
}

std::optional<PDSendMailIntent> PDSendMailIntent::fromDictionary(const prim::Ref<prim::Dictionary>& d) {
    // The class name is checked first, so another intent that happens to share these keys is not
    // taken for this one.
    if (!d || d->getString(intents::kINIntentClassKey) != std::optional<std::string>(PDSendMailIntentClass)) return std::nullopt;
    PDSendMailIntent intent;
    if (auto senders = d->get("senderAddresses")) {
        auto a = prim::cast<prim::Array>(senders);
        if (!a) return std::nullopt;
        for (size_t i = 0; i < a->size(); ++i) {
            auto s = prim::cast<prim::String>(a->at(i));
            if (!s) return std::nullopt;
            intent.senderAddresses.push_back(s->value());
        }
    }
    if (!readPersons(*d, "to", &intent.to) || !readPersons(*d, "cc", &intent.cc) || !readPersons(*d, "bcc", &intent.bcc))
        return std::nullopt;
    // Looks at the kinds before the defaults below apply, so a number under subject gives no
    // intent, while a missing subject gives an empty text.
    for (const char* key : {"subject", "body"})
        if (auto v = d->get(key); v && !prim::cast<prim::String>(v)) return std::nullopt;
    intent.subject = d->getString("subject").value_or("");
    intent.body = d->getString("body").value_or("");
    return intent;
}

} // namespace tessel::postdesk
