/*
 * Works out what an address token shows and keeps a labelled list of tokens in step with its
 * atoms. Text helpers take the display name out of a written address or join a name and an
 * address; an atom's displayString falls back from the person's name to the written one to the
 * bare address, and dumpText appends the decorations. The list only schedules a layout when
 * something changes, and layoutSubviews then adopts the atoms it does not yet hold.
 */
#include "platform/composesheet/mf_address_atom.h"

#include <cctype>
#include <set>

#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::compose {

namespace {

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string unquoted(const std::string& s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return s;
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        // A backslash drops out and the character after it is kept. The bound leaves one that
        // stands right before the closing quote as plain text, so the quote itself is never
        // copied.
        if (s[i] == '\\' && i + 2 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

} // namespace

std::string MFLocalizedAddressSeparator() {
    return ", ";
}

std::string mf_addressComment(const std::string& address) {
    // The last '<' is taken, so one inside a quoted name stays part of the name.
    const auto open = address.rfind('<');
    if (open != std::string::npos && address.find('>', open) != std::string::npos) {
        auto name = unquoted(trimmed(address.substr(0, open)));
        // Returning the whole text stands for "no name": displayString compares the result with
        // the address to notice it.
        return name.empty() ? address : name;
    }
    const auto paren = address.find('(');
    const auto close = address.rfind(')');
    if (paren != std::string::npos && close != std::string::npos && close > paren) {
        // From the first '(' to the last ')', so "a@b (Ann (work))" gives "Ann (work)".
        auto comment = trimmed(address.substr(paren + 1, close - paren - 1));
        if (!comment.empty()) return comment;
    }
    return address;
}

std::string mf_formattedAddressWithNameEmailUseQuotes(const std::string& name, const std::string& email,
                                                      bool useQuotes) {
    if (name.empty()) return email;
    // A comma is enough: "Example, Ann" would otherwise read as two addresses in a list.
    const bool special = name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos;
    if (!useQuotes || !special) return name + " <" + email + ">";
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + email + ">";
}

namespace {
// A multiset, so repeated words count: "Ann Ann" does not match "Ann".
std::multiset<std::string> nameWords(const std::string& text) {
    std::multiset<std::string> words;
    std::string word;
    // The added space ends the last word, which would otherwise not be stored.
    for (char c : text + " ") {
        if (c == ' ' || c == ',' || c == '\t' || c == '"') {
            if (!word.empty()) words.insert(word);
            word.clear();
        } else {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return words;
}
} // namespace

bool mf_hasSameNamesAs(const std::string& a, const std::string& b) {
    const auto words = nameWords(a);
    // Two texts without words do not count as the same name.
    return !words.empty() && words == nameWords(b);
}

std::string MFModernAddressAtom::emailAddress() const {
    auto bare = mail::mf_uncommentedAddress(address_);
    return bare ? *bare : address_;
}

std::string MFModernAddressAtom::displayString() const {
    if (person_) {
        auto name = cardfile::CrdRecordCopyCompositeName(person_);
        if (!name.empty()) return name;
    }
    auto comment = mf_addressComment(address_);
    return comment == address_ ? emailAddress() : comment;
}

std::string MFModernAddressAtom::dumpText() const {
    std::string text = displayString();
    if (options_ & MFAtomPresentationOptionVIP) text += " [VIP]";
    // Untrusted is two bits, so the test needs both: 0x100 alone is not untrusted. Untrusted also
    // suppresses the signed and encrypted marks.
    if ((options_ & MFAtomPresentationOptionUntrusted) == MFAtomPresentationOptionUntrusted)
        text += " [untrusted]";
    else if (options_ & MFAtomPresentationOptionSigned)
        text += " [signed]";
    if ((options_ & MFAtomPresentationOptionEncrypted) && (options_ & MFAtomPresentationOptionUntrusted) != MFAtomPresentationOptionUntrusted)
        text += " [encrypted]";
    return text;
}

// A view cannot take subviews while it is being made: the atoms join at
// the first layout.
MFModernLabelledAtomList::MFModernLabelledAtomList(std::string title, std::vector<MFModernAddressAtomRef> atoms)
    : title_(std::move(title)), atoms_(std::move(atoms)) {}

void MFModernLabelledAtomList::setAtoms(std::vector<MFModernAddressAtomRef> atoms) {
    // Every old atom leaves, even one that is in the new list too; the next layout adds that one
    // again.
    for (const auto& a : atoms_) a->removeFromSuperview();
    atoms_ = std::move(atoms);
    setNeedsLayout();
}

void MFModernLabelledAtomList::layoutSubviews() {
    tv::TVView::layoutSubviews();
    for (const auto& a : atoms_)
        if (a->superview().get() != this) addSubview(a);
}

void MFModernLabelledAtomList::updateAtomsForVIP() {
    ++relayouts_;
    setNeedsLayout();
    if (atomsDidChange_) atomsDidChange_();
}

void MFModernLabelledAtomList::cardfileDidChange(const void* manager) {
    (void)manager;
    // No name is cached in the atoms: displayString asks the person record at each call, so a
    // redraw is enough to show a changed one.
    ++refreshes_;
    setNeedsLayout();
    if (atomsDidChange_) atomsDidChange_();
}

} // namespace tessel::compose
