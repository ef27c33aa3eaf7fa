/*
 * Turns the context records of a list model's notifications into one-line text and supplies the
 * table that pairs each notification name with its observer method. The descriptions are built by
 * three file-local helpers, for index paths, plain numbers and messages, so empty sets and missing
 * messages read the same in each record. The records are only read here. The table is built on
 * first use and shared by later callers.
 */
#include "mail/app/model/message_mini_mall_observer.h"

#include <cstdio>

namespace tessel::quillon {

namespace {

// Paths come out in the set's own sort order, not the order of insertion; a set holding only
// section 0, row 2 gives "{[0,2]}".
std::string describePaths(const MMIndexPathSet& paths) {
    if (paths.empty()) return "(none)";
    std::string out = "{";
    bool first = true;
    for (const auto& p : paths) {
        out += first ? "" : ", ";
        first = false;
        out += "[" + std::to_string(p.section()) + "," + std::to_string(p.row()) + "]";
    }
    return out + "}";
}

std::string describeValues(const std::vector<uint64_t>& values) {
    if (values.empty()) return "(none)";
    std::string out = "{";
    // The separator goes before every value but the first, so 3 and 7 give "{3, 7}".
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "}";
}

// Prints the object's address, not its contents, so two records can be matched to the same message
// object without message text entering the output.
std::string describeMessage(const mail::MFMailMessageRef& message) {
    if (!message) return "(null)";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "<MFMailMessage: %p>", static_cast<const void*>(message.get()));
    return buffer;
}

} // namespace

// Looks at the five path sets alone: a batch with message infos or differing start and end counts
// but no paths still returns false.
bool MMRowsChangedContext::hasChanges() const {
    return !insertedIndexPaths.empty() || !removedIndexPaths.empty() || !updatedIndexPaths.empty() ||
           !destinationIndexPaths.empty() || !relocatedIndexPaths.empty();
}

std::string MMRowsChangedContext::description() const {
    return "MMRowsChangedContext removed:" + describePaths(removedIndexPaths) +
           ", inserted:" + describePaths(insertedIndexPaths) + ", updated:" + describePaths(updatedIndexPaths) +
           ", relocated:" + describePaths(relocatedIndexPaths) +
           ", destination:" + describePaths(destinationIndexPaths) +
           ", mergedConversations:" + describeValues(mergedConversations.allIndexes());
}

std::string MMMessagesChangedContext::description() const {
    return "MMMessagesChangedContext messages:" + std::to_string(messages.size()) +
           ", indexPaths:" + describePaths(indexPaths);
}

std::string MMCurrentMessageRemoved::description() const {
    return "MMCurrentMessageRemoved removed:" + describeMessage(removedMessage) +
           ", select:" + describeMessage(messageToSelect);
}

std::string MMStartFetchContext::description() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "MMStartFetchContext monitor:%p", static_cast<const void*>(monitor.get()));
    return buffer;
}

// Sections are copied into a vector because describeValues takes one; the set makes them ascending
// and free of duplicates.
std::string MMGrowingFetchContext::description() const {
    return "MMGrowingFetchContext sections:" +
           describeValues(std::vector<uint64_t>(growingFetchSections.begin(), growingFetchSections.end()));
}

// The member pointers name virtual methods, so a call through an entry reaches the owner's
// override. A new notification needs a row here as well as a method, or observers registered
// through the table will not receive it.
const std::vector<MessageMiniMallObserverEntry>& messageMiniMallObserverEntries() {
    // Never destroyed: a mini mall's owner may go on a worker thread while
    // the process exits, and its observers are removed through this table.
    static const auto* const entries = new std::vector<MessageMiniMallObserverEntry>{
        {kMiniMallMessageCountWillChange, &MessageMiniMallObserver::miniMallMessageCountWillChange},
        {kMiniMallMessageCountDidChange, &MessageMiniMallObserver::miniMallMessageCountDidChange},
        {kMiniMallMessagesAtIndexesChanged, &MessageMiniMallObserver::miniMallMessagesAtIndexPathsChanged},
        {kMiniMallStartFetch, &MessageMiniMallObserver::miniMallStartFetch},
        {kMiniMallFinishedFetch, &MessageMiniMallObserver::miniMallFinishedFetch},
        {kMiniMallCurrentMessageRemoved, &MessageMiniMallObserver::miniMallCurrentMessageRemoved},
        {kMiniMallDidLoadMessages, &MessageMiniMallObserver::miniMallDidLoadMessages},
        {kMiniMallGrowingMailboxesChanged, &MessageMiniMallObserver::miniMallGrowingMailboxesChanged},
        {kMiniMallDidFinishSearch, &MessageMiniMallObserver::miniMallDidFinishSearch},
    };
    return *entries;
}

} // namespace tessel::quillon
