// Cardfile: the address book. People with a first and a last name and a
// list of e-mail addresses, kept in SQLite under TESSEL_ROOT, readable and
// writable by every process of the same root. People may be linked (the
// same person known twice, say from two accounts); a link joins their
// link groups.
//
// A handle reads the whole store when made and again on CrdCardfileRevert.
// Its own saves call its change callbacks; another handle's or another
// process's saves reach it through the system notification
// "com.corvex.cardfile.changed" and call its external change callbacks,
// on the handle's own serial queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::cardfile {

struct CrdCardfile;
struct CrdPerson;
using CrdCardfileRef = std::shared_ptr<CrdCardfile>;
using CrdRecordRef = std::shared_ptr<CrdPerson>;
using CrdRecordID = int64_t;
inline constexpr CrdRecordID kCrdRecordInvalidID = -1;

// Longest name and address, and most addresses of one person; the store
// refuses larger records.
inline constexpr size_t kCrdMaxTextLength = 1024;
inline constexpr size_t kCrdMaxEmailAddresses = 64;

enum CrdProperty { kCrdPersonFirstNameProperty, kCrdPersonLastNameProperty, kCrdPersonEmailProperty };

// A property's value: the names are one-element lists; e-mail addresses a
// list in the person's order.
struct CrdMultiValue {
    std::vector<std::string> values;
};
using CrdMultiValueRef = std::shared_ptr<const CrdMultiValue>;

// Context: what was given at registration (the caller's object).
using CrdCardfileChangeCallback = std::function<void(const CrdCardfileRef& cardfile, void* context)>;

// Options: none defined (0). Null with a message in `*error` when the
// store cannot be opened.
CrdCardfileRef CrdCardfileCreateWithOptions(uint32_t options, std::string* error = nullptr);
std::filesystem::path CrdCardfileStorePath();

void CrdCardfileRegisterChangeCallback(const CrdCardfileRef& cardfile, CrdCardfileChangeCallback callback, void* context);
void CrdCardfileRegisterExternalChangeCallback(const CrdCardfileRef& cardfile, CrdCardfileChangeCallback callback,
                                               void* context);
// Both kinds, registered with `context`.
void CrdCardfileUnregisterCallbacks(const CrdCardfileRef& cardfile, void* context);

// Drops unsaved changes and reads the store again.
void CrdCardfileRevert(const CrdCardfileRef& cardfile);
// Writes added, changed and removed people; false when the store refused
// (an over-long record, a full disk). Either all or nothing is written.
bool CrdCardfileSave(const CrdCardfileRef& cardfile, std::string* error = nullptr);
bool CrdCardfileHasUnsavedChanges(const CrdCardfileRef& cardfile);

// In record-identifier order.
std::vector<CrdRecordRef> CrdCardfileCopyArrayOfAllPeople(const CrdCardfileRef& cardfile);
CrdRecordRef CrdCardfileGetPersonWithRecordID(const CrdCardfileRef& cardfile, CrdRecordID id);
// Every person one of whose addresses equals `address` (ignoring case).
std::vector<CrdRecordRef> CrdCardfileCopyPeopleWithEmailAddress(const CrdCardfileRef& cardfile,
                                                                const std::string& address);

// A new person, not in any cardfile until added.
CrdRecordRef CrdPersonCreate();
bool CrdCardfileAddRecord(const CrdCardfileRef& cardfile, const CrdRecordRef& person);
bool CrdCardfileRemoveRecord(const CrdCardfileRef& cardfile, const CrdRecordRef& person);
// Puts both people into one link group.
bool CrdPersonLinkPerson(const CrdCardfileRef& cardfile, const CrdRecordRef& a, const CrdRecordRef& b);
// The person and every person linked to it, in record-identifier order.
std::vector<CrdRecordRef> CrdPersonCopyArrayOfAllLinkedPeople(const CrdCardfileRef& cardfile, const CrdRecordRef& person);

// kCrdRecordInvalidID until saved.
CrdRecordID CrdRecordGetRecordID(const CrdRecordRef& record);
CrdMultiValueRef CrdRecordCopyValue(const CrdRecordRef& record, CrdProperty property);
// Names: the first value; addresses: the whole list. False for an over-long
// value or list.
bool CrdRecordSetValue(const CrdRecordRef& record, CrdProperty property, std::vector<std::string> values);
std::vector<std::string> CrdMultiValueCopyArrayOfAllValues(const CrdMultiValueRef& value);
// "First Last", or whichever is set.
std::string CrdRecordCopyCompositeName(const CrdRecordRef& record);

} // namespace tessel::cardfile
