// Binding the recents store by name: LatelyUsed is loaded at run time by
// path (README.md), and every program that uses it needs the same lookups.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <type_traits>

#include "platform/latelyused/latelyused.h"

namespace tessel::latelyused {

// The entry points found in the library; an entry it lacks stays null, so
// each user checks the ones it calls.
struct Link {
    bool opened = false;
    decltype(&LURecentContactsLibraryDefaultInstance) defaultInstance = nullptr;
    decltype(&LURecentContactsLibraryRecordContactEvents) recordContactEvents = nullptr;
    decltype(&LURecentContactsLibraryRecordContactEventsFromSource) recordContactEventsFromSource = nullptr;
    decltype(&LURecentContactsLibraryPerformRecentsSearch) performRecentsSearch = nullptr;
    decltype(&LURecentContactsLibraryPerformContactsSearch) performContactsSearch = nullptr;
    decltype(&LURecentContactsLibraryRemoveRecentContacts) removeRecentContacts = nullptr;
    decltype(&LURecentContactsLibraryRecordContactEventsWithMetadata) recordContactEventsWithMetadata = nullptr;
    decltype(&LURecentContactsLibraryPerformRecentEventsSearch) performRecentEventsSearch = nullptr;
    decltype(&LURecentContactsLibraryRemoveRecents) removeRecents = nullptr;
    const char* addressKindEmail = nullptr;
    const char* addressKindURL = nullptr;
    const char* recentsDomainMail = nullptr;
};

// Opens the library at `path` and binds its entry points. The library is
// never closed: a process keeps the store for its life.
inline Link link(const std::filesystem::path& path) {
    Link l;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return l;
    l.opened = true;
    auto bind = [handle](auto& entry, const char* name) { entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle, name)); };
    bind(l.defaultInstance, "LURecentContactsLibraryDefaultInstance");
    bind(l.recordContactEvents, "LURecentContactsLibraryRecordContactEvents");
    bind(l.recordContactEventsFromSource, "LURecentContactsLibraryRecordContactEventsFromSource");
    bind(l.performRecentsSearch, "LURecentContactsLibraryPerformRecentsSearch");
    bind(l.performContactsSearch, "LURecentContactsLibraryPerformContactsSearch");
    bind(l.removeRecentContacts, "LURecentContactsLibraryRemoveRecentContacts");
    bind(l.recordContactEventsWithMetadata, "LURecentContactsLibraryRecordContactEventsWithMetadata");
    bind(l.performRecentEventsSearch, "LURecentContactsLibraryPerformRecentEventsSearch");
    bind(l.removeRecents, "LURecentContactsLibraryRemoveRecents");
    l.addressKindEmail = static_cast<const char*>(dlsym(handle, "LUAddressKindEmail"));
    l.addressKindURL = static_cast<const char*>(dlsym(handle, "LUAddressKindURL"));
    l.recentsDomainMail = static_cast<const char*>(dlsym(handle, "LURecentsDomainMail"));
    return l;
}

} // namespace tessel::latelyused
