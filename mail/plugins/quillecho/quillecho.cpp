/*
 * Reads the recents export record by record and hands what passes the rules to the recents store,
 * whose functions are bound at run time. A record goes from the CSV parser to decideRecord, which
 * checks it, normalises the address and converts the date, and then to the store as a single
 * event. The export's size decides both the time estimate and whether there is anything to do. The
 * export is removed only after the parser has read it without an error.
 */
#include "mail/plugins/quillecho/quillecho.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "mail/plugins/quillecho/cr_csv_parser.h"
#include "platform/base/paths.h"
#include "platform/latelyused/latelyused_link.h"
#include "platform/log/log.h"
#include "platform/mailengine/support/mf_address_idna.h"
#include "platform/programaid/cp_shared_resources.h"

namespace tessel::quillecho {

namespace {

const log::Logger& echoLog() {
    static const log::Logger logger("com.corvex.quillon", "Quillecho");
    return logger;
}

// The recents store, bound by name once per process.
const latelyused::Link& latelyUsed() {
    static latelyused::Link lib;
    static std::once_flag once;
    // The first result is kept for the life of the process: a library that failed to load is not
    // tried again.
    std::call_once(once, [] {
        const auto path = paths::resolve(kLatelyUsedLibraryPath);
        lib = latelyused::link(path);
        if (!lib.opened) echoLog().error("cannot load the recents store %{public}s", path.string());
    });
    return lib;
}

} // namespace

double exportNumberValue(const std::string& text) {
    // Leading blanks are allowed and the number may be followed by other
    // text, as with the export's own number reading; no number gives 0.
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(start, &end);
    // Text such as "soon" leaves end at start, and "1e999" overflows to infinity; both give 0,
    // while " 12abc" gives 12.
    if (end == start || !std::isfinite(value)) return 0;
    return value;
}

RecordDecision decideRecord(const std::vector<std::string>& fields) {
    RecordDecision decision;
    // The count is checked first because the fields are then read by position: date, name, kind,
    // address. A blank line arrives as one empty field and stops here.
    if (fields.size() != 4) {
        decision.why = "has " + std::to_string(fields.size()) + " fields, not 4";
        return decision;
    }
    if (fields[2] != "4") {
        decision.why = "address kind is not e-mail";
        return decision;
    }
    // Encoding and decoding again gives every spelling of a domain one form.
    auto encoded = mail::MFCopyIDNAEncodedEmailAddress(fields[3]);
    auto decoded = encoded ? mail::MFCopyIDNADecodedEmailAddress(*encoded) : std::nullopt;
    if (!decoded || decoded->empty()) {
        decision.why = "address cannot be normalised";
        return decision;
    }
    decision.accepted = true;
    decision.recipient.address = *decoded;
    decision.recipient.displayName = fields[1];
    // A date of "86400" becomes 978393600; a date that is no number becomes the reference date
    // itself.
    decision.recipient.dateSince1970 = kReferenceDateSince1970 + exportNumberValue(fields[0]);
    return decision;
}

const std::filesystem::path& Quillecho::recentsExportPath() {
    static std::filesystem::path path;
    static std::once_flag once;
    std::call_once(once, [] { path = programaid::CPSharedResourcesDirectory() / kRecentsExportRelativePath; });
    return path;
}

uint64_t Quillecho::recentsExportDataSize() {
    std::error_code ec;
    const auto& path = recentsExportPath();
    if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) return 0;
    const auto size = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest value of its type, so the error code decides before
    // the size is used.
    return ec ? 0 : size;
}

float Quillecho::estimatedDuration() {
    return static_cast<float>(static_cast<double>(recentsExportDataSize()) * kSecondsPerExportByte);
}

bool Quillecho::migrateRXRecentsData() {
    // A missing and an empty export both have size 0: that is success without loading the store,
    // and an empty file stays where it is.
    if (recentsExportDataSize() == 0) return true;
    const latelyused::Link& lu = latelyUsed();
    LURecentContactsLibrary* library =
        lu.defaultInstance && lu.recordContactEventsFromSource && lu.addressKindEmail ? lu.defaultInstance() : nullptr;
    if (!library) {
        echoLog().notice("no recents store: the export is kept");
        return true;
    }
    CRCSVParser parser(recentsExportPath());
    uint64_t recordNumber = 0;
    parser.setParsedLineBlock([&](CRCSVParser&, const std::vector<std::string>& fields) {
        ++recordNumber;
        RecordDecision decision = decideRecord(fields);
        if (!decision.accepted) {
            echoLog().notice("skipping record %llu: %{public}s", static_cast<unsigned long long>(recordNumber), decision.why);
            return;
        }
        LURecentEvent event{};
        // The event only borrows these strings; they belong to decision, which lives until the
        // handler returns.
        event.address = decision.recipient.address.c_str();
        event.displayName = decision.recipient.displayName.c_str();
        event.kind = lu.addressKindEmail;
        event.date = decision.recipient.dateSince1970;
        event.hasWeight = 0;
        event.options = 0;
        if (lu.recordContactEventsFromSource(library, &event, 1, kQuillonRecentsDomain, nullptr, kQuillonRecentsSource, 0) != 0)
            echoLog().error("recording record %llu failed", static_cast<unsigned long long>(recordNumber));
    });
    // After a parse error the file stays in place, though records before the fault have already
    // been handed to the store.
    if (!parser.parse()) return false;
    std::error_code ec;
    std::filesystem::remove(recentsExportPath(), ec);
    return true;
}

} // namespace tessel::quillecho
