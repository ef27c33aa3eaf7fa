// UpgradeMover stand-in: the base class of a data-migrator plug-in. A
// migrator bundle is a shared module exporting one C function, named
// kUpgradeMoverEntrySymbol, that makes the bundle's principal class; the
// migration host loads the bundle by path once after a system update or a
// restore, asks the class for its data class, estimated duration and
// progress, and then calls performMigration() once, on its own thread.
//
//   class MyMigrator : public upgrademover::DataClassMigrator { ... };
//   TESSEL_UPGRADEMOVER_PLUGIN(MyMigrator)
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace tessel::upgrademover {

class DataClassMigrator {
public:
    virtual ~DataClassMigrator() = default;
    // The kind of data the migrator brings up to date.
    virtual std::string dataClassName() = 0;
    // Seconds the migration is expected to take.
    virtual float estimatedDuration() = 0;
    // 0 to 1, or a negative value when the migrator does not report it.
    virtual float migrationProgress() = 0;
    // Runs the migration; false when it failed.
    virtual bool performMigration() = 0;

    // The restore the host is running after, as it tells its migrators
    // (TESSEL_UPGRADEMOVER_RESTORED_FROM_CLOUD_BACKUP and
    // TESSEL_UPGRADEMOVER_BACKUP_FROM_DIFFERENT_DEVICE set to "1").
    bool didRestoreFromCloudBackup() const { return flagSet("TESSEL_UPGRADEMOVER_RESTORED_FROM_CLOUD_BACKUP"); }
    bool didMigrateBackupFromDifferentDevice() const {
        return flagSet("TESSEL_UPGRADEMOVER_BACKUP_FROM_DIFFERENT_DEVICE");
    }

private:
    static bool flagSet(const char* name) {
        const char* value = std::getenv(name);
        return value && std::strcmp(value, "1") == 0;
    }
};

inline constexpr const char* kUpgradeMoverEntrySymbol = "UpgradeMoverDataClassMigratorCreate";
using MigratorCreateFunction = DataClassMigrator* (*)();

} // namespace tessel::upgrademover

// Exports the entry that makes `Principal` with its default constructor.
#define TESSEL_UPGRADEMOVER_PLUGIN(Principal)                                                       \
    extern "C" __attribute__((visibility("default"))) tessel::upgrademover::DataClassMigrator*      \
    UpgradeMoverDataClassMigratorCreate() {                                                          \
        return new Principal();                                                                      \
    }
