/*
 * Opens a bundle, calls its exported entry to make the migrator, questions it and runs the
 * migration, returning early with an error if no migrator could be made; the handle is never
 * closed, so the migrator's code is still mapped when the unique_ptr destroys it on return.
 */
#include "platform/upgrademover/upgrademover.h"

#include <dlfcn.h>

#include <memory>

#include "platform/upgrademover/data_class_migrator.h"

namespace tessel::upgrademover {

MigrationReport runMigratorBundle(const std::filesystem::path& bundle) {
    MigrationReport report;
    void* handle = ::dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        report.error = why ? why : "the bundle could not be opened";
        return report;
    }
    auto create = reinterpret_cast<MigratorCreateFunction>(::dlsym(handle, kUpgradeMoverEntrySymbol));
    if (!create) {
        report.error = "the bundle has no principal class";
        return report;
    }
    std::unique_ptr<DataClassMigrator> migrator(create());
    if (!migrator) {
        report.error = "the bundle made no principal class";
        return report;
    }
    // Set only now, so loaded false means that no migrator method was called.
    report.loaded = true;
    report.dataClass = migrator->dataClassName();
    report.estimatedDuration = migrator->estimatedDuration();
    report.progress = migrator->migrationProgress();
    report.succeeded = migrator->performMigration();
    return report;
}

} // namespace tessel::upgrademover
