// Address atoms: one e-mail address shown as a rounded token with the
// name the address book gives it (or the name the message wrote), and its
// decorations (VIP star, signed, encrypted, untrusted) as presentation
// option bits; labelled atom lists ("To:", "Cc:", ...) hold them in a row.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cardfile/cardfile.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::compose {

// Presentation option bits.
inline constexpr int64_t MFAtomPresentationOptionVIP = 0x10;
inline constexpr int64_t MFAtomPresentationOptionSigned = 0x20;
inline constexpr int64_t MFAtomPresentationOptionEncrypted = 0x80;
inline constexpr int64_t MFAtomPresentationOptionUntrusted = 0x101;
// A change in any of these makes the list lay its atoms out again.
inline constexpr int64_t MFAtomPresentationDecorationMask = 0x1f0;

// The display-name part of an address as written ("Ann" of "Ann <a@b>" or
// of "a@b (Ann)"), unquoted; the text itself when it has none.
std::string mf_addressComment(const std::string& address);

// What stands between two addresses of a list shown as one line: ", ".
std::string MFLocalizedAddressSeparator();

// "name <email>", the name quoted (and its quotes and backslashes escaped)
// when it holds a character that would end it and quotes are allowed; the
// bare address without a name.
std::string mf_formattedAddressWithNameEmailUseQuotes(const std::string& name, const std::string& email,
                                                      bool useQuotes);
// The same words, in any order and letter case ("Ann Example" and
// "Example, Ann").
bool mf_hasSameNamesAs(const std::string& a, const std::string& b);

class MFModernAddressAtom : public tv::TVView {
public:
    explicit MFModernAddressAtom(std::string address) : address_(std::move(address)) {}
    std::string className() const override { return "MFModernAddressAtom"; }

    // The address text as the message wrote it ("Ann <ann@x>").
    const std::string& address() const { return address_; }
    void setAddress(std::string address) { address_ = std::move(address); }
    // The bare address.
    std::string emailAddress() const;
    int64_t presentationOptions() const { return options_; }
    void setPresentationOptions(int64_t options) { options_ = options; }

    // The address-book person the address belongs to (may be null), and
    // whether the shown name came from it.
    const cardfile::CrdRecordRef& person() const { return person_; }
    void setPerson(cardfile::CrdRecordRef person) { person_ = std::move(person); }
    bool isDisplayStringFromAddressBook() const { return person_ != nullptr; }
    // The address book's name, else the written name, else the address.
    std::string displayString() const;

    std::string dumpText() const override;

private:
    std::string address_;
    int64_t options_ = 0;
    cardfile::CrdRecordRef person_;
};
using MFModernAddressAtomRef = std::shared_ptr<MFModernAddressAtom>;

class MFModernLabelledAtomList : public tv::TVView {
public:
    MFModernLabelledAtomList(std::string title, std::vector<MFModernAddressAtomRef> atoms);
    std::string className() const override { return "MFModernLabelledAtomList"; }

    const std::string& title() const { return title_; }
    const std::vector<MFModernAddressAtomRef>& atoms() const { return atoms_; }
    void setAtoms(std::vector<MFModernAddressAtomRef> atoms);

    // Lays the atoms out again after their decorations changed.
    void updateAtomsForVIP();
    // The address book changed (the manager is null here): names and
    // people are looked up again.
    void cardfileDidChange(const void* manager);
    // Run after either of the two above, for a view that draws these atoms.
    void setAtomsDidChangeHandler(std::function<void()> handler) { atomsDidChange_ = std::move(handler); }
    uint64_t relayoutCount() const { return relayouts_; }
    uint64_t refreshCount() const { return refreshes_; }

    std::string dumpText() const override { return title_; }
    void layoutSubviews() override;

private:
    std::string title_;
    std::vector<MFModernAddressAtomRef> atoms_;
    uint64_t relayouts_ = 0;
    uint64_t refreshes_ = 0;
    std::function<void()> atomsDidChange_;
};
using MFModernLabelledAtomListRef = std::shared_ptr<MFModernLabelledAtomList>;

} // namespace tessel::compose
