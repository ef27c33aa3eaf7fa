// The settings application's storage pages as a program of their own:
// loads a storage-usage plug-in bundle in this process, walks it as the
// pages do and writes what they showed as an XML property list.
//
//   storagepages <bundle> <report.plist>
#include <iostream>

#include "platform/preferencesstorage/ps_storage_host.h"
#include "platform/primlib/plist.h"

int main(int argc, char** argv) {
    using namespace tessel;
    if (argc != 3) {
        std::cerr << "usage: storagepages <bundle> <report.plist>\n";
        return 2;
    }
    auto host = ps::PSStorageUsageHost::loadBundle(argv[1]);
    if (!host) {
        std::cerr << "storagepages: " << host.error()->description() << "\n";
        return 1;
    }
    const auto report = (*host)->report();
    if (auto written = prim::writePlistFile(argv[2], *report.dictionary(), prim::PlistFormat::XML); !written) {
        std::cerr << "storagepages: " << written.error()->description() << "\n";
        return 1;
    }
    return 0;
}
