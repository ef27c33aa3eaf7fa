// A migrator bundle for the host's tests, built in four kinds: one that
// succeeds, one that fails, one whose entry makes nothing and one with no
// entry at all. Each run appends a line to the file TEST_MIGRATOR_MARK
// names, with the restore flags it was told.
#include <cstdlib>
#include <fstream>

#include "platform/upgrademover/data_class_migrator.h"

namespace {

class TestMigrator : public tessel::upgrademover::DataClassMigrator {
public:
    std::string dataClassName() override { return "TestData"; }
    float estimatedDuration() override { return 2.5f; }
    float migrationProgress() override { return 0.25f; }
    bool performMigration() override {
        if (const char* mark = std::getenv("TEST_MIGRATOR_MARK"))
            std::ofstream(mark, std::ofstream::app) << "ran restored=" << didRestoreFromCloudBackup()
                                                    << " other-device=" << didMigrateBackupFromDifferentDevice() << "\n";
        return TEST_MIGRATOR_SUCCEEDS;
    }
};

} // namespace

#if defined(TEST_MIGRATOR_KIND_MAKES_NOTHING)
extern "C" __attribute__((visibility("default"))) tessel::upgrademover::DataClassMigrator*
UpgradeMoverDataClassMigratorCreate() {
    return nullptr;
}
#elif !defined(TEST_MIGRATOR_KIND_NO_ENTRY)
TESSEL_UPGRADEMOVER_PLUGIN(TestMigrator)
#endif
