// UpgradeMover stand-in: the data-migration host. It loads a migrator
// bundle by path (dlopen), makes its principal class through the bundle's
// entry (data_class_migrator.h), asks its data class, estimated duration
// and progress, and runs its migration once on the calling thread.
//
//   auto report = upgrademover::runMigratorBundle(paths::binDir() / "skeinmove.so");
//   if (!report.loaded) log(report.error); else if (report.succeeded) ...
#pragma once

#include <filesystem>
#include <string>

namespace tessel::upgrademover {

struct MigrationReport {
    bool loaded = false;    // the bundle opened and made its principal class
    std::string error;      // why it did not, when it did not
    std::string dataClass;
    float estimatedDuration = 0;
    float progress = 0;
    bool succeeded = false; // what performMigration answered
};

// The bundle stays loaded for the process's life: a migrator may leave
// work registered (log handles, run-loop sources) that outlives its class.
MigrationReport runMigratorBundle(const std::filesystem::path& bundle);

} // namespace tessel::upgrademover
