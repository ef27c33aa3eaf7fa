/*
 * Holds the hub's socket and lock file names, the check on what an alert's contents may contain,
 * and the blanking of secure field values.
 */
#include "platform/usernotification/wire.h"

#include "platform/usernotification/usernotification.h"

namespace tessel::usernotification {
namespace {

bool isTextList(const prim::Value* v) {
    auto a = dynamic_cast<const prim::Array*>(v);
    if (!a) return false;
    for (const auto& item : *a)
        if (!prim::cast<prim::String>(item)) return false;
    return true;
}

} // namespace

std::string hubSocketName() { return "usernotificationd.sock"; }
std::string hubLockName() { return "usernotificationd.lock"; }

// Contents are flat: string keys, each with a string, number, boolean or array of strings. One
// nested dictionary or mixed array refuses the whole, while an empty dictionary passes.
bool isValidContents(const prim::Dictionary& contents) {
    for (const auto& [key, value] : contents) {
        if (!prim::cast<prim::String>(key) || !value) return false;
        if (prim::cast<prim::String>(value) || prim::cast<prim::Number>(value) || prim::cast<prim::Boolean>(value))
            continue;
        if (!isTextList(value.get())) return false;
    }
    return true;
}

namespace wire {

void blankSecureValues(prim::Dictionary& contents, uint32_t flags) {
    auto values = contents.getArray(kTextFieldValuesKey);
    if (!values) {
        // A lone string stands for the first field.
        if (contents.getString(kTextFieldValuesKey) && (flags & secureTextField(0)))
            contents.set(kTextFieldValuesKey, "");
        return;
    }
    // A new array is built so that other holders of the old one see no change. Blanked items keep
    // their place: with only field 1 secure, ["ann", "pw"] becomes ["ann", ""].
    auto copy = prim::Array::make();
    for (size_t i = 0; i < values->size(); ++i)
        copy->append((flags & secureTextField(unsigned(i))) ? prim::str("") : values->at(i));
    contents.set(kTextFieldValuesKey, copy);
}

} // namespace wire
} // namespace tessel::usernotification
