#include "bluetooth/diagext/kelpprobe.h"

#include <algorithm>
#include <regex>
#include <string>

#include "bluetooth/stack/support/zb_log_files.h"
#include "platform/base/paths.h"

namespace kelp {

namespace probe = tessel::probe;
namespace prim = tessel::prim;
using probe::ProbeAttachmentItem;

namespace {

std::regex caseInsensitive(const std::string& pattern) {
    return std::regex(pattern, std::regex::ECMAScript | std::regex::icase);
}

// A file name as an expression that matches it alone.
std::string wholeName(const std::string& name) {
    std::string pattern = "^";
    for (char c : name) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

void append(std::vector<ProbeAttachmentItem>& to, std::vector<ProbeAttachmentItem> items) {
    to.insert(to.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

} // namespace

std::filesystem::path kelpprobe::logDirectory() { return ZB_LogFiles_Directory(); }

std::filesystem::path kelpprobe::driverTraceDirectory(const char* platformPath) {
    return tessel::paths::resolve(std::string_view(platformPath).substr(1));
}

std::vector<ProbeAttachmentItem> kelpprobe::attachmentList() { return {}; }

std::vector<ProbeAttachmentItem> kelpprobe::attachmentsForParameters(const prim::Ref<prim::Dictionary>&) {
    const std::regex coreDumps = caseInsensitive(kKelpprobeCoreDumpPattern);
    const std::regex uartLogs = caseInsensitive(kKelpprobeUartLogPattern);
    // The daemon writes its UART log under a name of its own, which the
    // pattern above does not reach.
    const std::regex daemonUartLog = caseInsensitive(wholeName(ZB_LOG_FILES_UART_LOG));
    const std::regex hciTraces = caseInsensitive(kKelpprobeHciTracePattern);
    const std::filesystem::path logs = logDirectory();

    std::vector<ProbeAttachmentItem> result;
    append(result, filesInDirMatchingPatternExcludingPattern(logs, coreDumps, nullptr));
    append(result, filesInDirMatchingPatternExcludingPattern(logs, uartLogs, nullptr));
    append(result, filesInDirMatchingPatternExcludingPattern(logs, daemonUartLog, nullptr));

    // The size test comes after the choice: a smaller, older trace never
    // takes the place of a newest one that is too large.
    for (ProbeAttachmentItem& trace : getFilesAtPathSortedByModificationDateNumberOfFirstNFiles(
             filesInDirMatchingPatternExcludingPattern(logs, hciTraces, nullptr), kKelpprobeHciTraceCount)) {
        if (trace.filesize() && trace.filesize()->int64Value() <= kKelpprobeHciTraceMaximumSize)
            result.push_back(std::move(trace));
    }

    for (const char* directory : kKelpprobeDriverTraceDirectories) appendEntries(driverTraceDirectory(directory), result);
    return result;
}

std::vector<ProbeAttachmentItem> kelpprobe::getFilesAtPathSortedByModificationDateNumberOfFirstNFiles(
    std::vector<ProbeAttachmentItem> items, int32_t count) {
    std::stable_sort(items.begin(), items.end(), [](const ProbeAttachmentItem& a, const ProbeAttachmentItem& b) {
        if (!a.modificationDate() || !b.modificationDate()) return a.modificationDate() && !b.modificationDate();
        return a.modificationDate()->secondsSinceReferenceDate() > b.modificationDate()->secondsSinceReferenceDate();
    });
    items.resize(std::min(items.size(), static_cast<size_t>(std::max(count, 0))));
    return items;
}

void kelpprobe::appendEntries(const std::filesystem::path& directory, std::vector<ProbeAttachmentItem>& into) {
    for (const std::string& name : probe::visibleEntryNames(directory)) {
        // An entry whose attributes cannot be read still goes in, without
        // date and size.
        const std::filesystem::path path = directory / name;
        probe::ProbeFileAttributes attributes = probe::attributesOfItemAtPath(path);
        into.push_back(ProbeAttachmentItem::attachmentWithPathWithDisplayNameModificationDateAndFilesize(
            path, name, attributes.modificationDate, attributes.filesize));
    }
}

} // namespace kelp
