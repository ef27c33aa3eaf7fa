// Quillecho: the data migrator of the mail application's recent
// recipients. After a system upgrade or restore the data-migration host
// runs it once; it moves the recipients of the old export file into the
// platform recents store and then deletes the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/upgrademover/data_class_migrator.h"

namespace tessel::quillecho {

inline constexpr const char* kRecentsExportRelativePath = "Library/Mail/RXRecents.csv";
inline constexpr const char* kLatelyUsedLibraryPath = "System/Library/PrivateFrameworks/LatelyUsed.framework/LatelyUsed";
inline constexpr const char* kQuillonRecentsDomain = "com.corvex.quillon";
inline constexpr const char* kQuillonRecentsSource = "com.corvex.quillon";
// Seconds from 1970-01-01 to the export's reference date, 2001-01-01 UTC.
inline constexpr double kReferenceDateSince1970 = 978307200.0;
// Seconds of import per byte of export (about 6,261 bytes a second).
inline constexpr double kSecondsPerExportByte = 1.5971064567565918e-4;

// One recipient taken from the export, as it is recorded.
struct RecentRecipient {
    std::string address;
    std::string displayName;
    double dateSince1970 = 0;
};

// What the record handler makes of one record: the recipient, or nothing
// when a rule skips it (`why` says which).
struct RecordDecision {
    bool accepted = false;
    RecentRecipient recipient;
    std::string why;
};
RecordDecision decideRecord(const std::vector<std::string>& fields);

// The number value of a text as the export wrote it: a decimal number,
// 0 when the text is not one.
double exportNumberValue(const std::string& text);

class Quillecho : public upgrademover::DataClassMigrator {
public:
    std::string dataClassName() override { return "CloudRecents"; }
    float estimatedDuration() override;
    float migrationProgress() override { return -1.0f; }
    bool performMigration() override { return migrateRXRecentsData(); }

    static const std::filesystem::path& recentsExportPath();
    static uint64_t recentsExportDataSize();
    bool migrateRXRecentsData();
};

} // namespace tessel::quillecho
