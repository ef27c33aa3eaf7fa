// The other process of the store tests:
//   kvstore_test_helper <identifier> set <key> <string>...   sets, synchronizes
//   kvstore_test_helper <identifier> remove <key>...          removes, synchronizes
// Prints "done" (or "failed") and exits.
#include <cstdio>
#include <string>

#include "platform/kvstore/kvstore.h"

int main(int argc, char** argv) {
    using namespace tessel;
    if (argc < 3) return 2;
    auto store = kvstore::GndUbiquitousKeyValueStore::initWithStoreIdentifier(argv[1]);
    if (!store) return 2;
    std::string op = argv[2];
    if (op == "set") {
        for (int i = 3; i + 1 < argc; i += 2) store->setObjectForKey(prim::str(argv[i + 1]), argv[i]);
    } else if (op == "remove") {
        for (int i = 3; i < argc; ++i) store->removeObjectForKey(argv[i]);
    } else {
        return 2;
    }
    bool ok = store->synchronize();
    std::printf("%s\n", ok ? "done" : "failed");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
