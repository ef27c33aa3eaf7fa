// ledgerhost-authentication: runs one call of an account-authentication
// plug-in bundle for one account of the store, as the accounts daemon makes
// it for a client. The client is the process that started this one (the
// kernel's word, never what it says of itself).
//
//   ledgerhost-authentication BUNDLE fetch|verify|renew|renew-without-ui|push ACCOUNT-ID
//
// BUNDLE is a bundle's file name ("quillgate.so"): bundles are loaded only
// from the programs' own directory, never from a path the caller chooses.
// Prints what came back, one "key: value" a line ("credential: present",
// "password: yes|no", "account: ID", "result: N", "push: yes|no", "error:
// DOMAIN CODE"); a password is never printed. Exit 0 when the call ran, 2
// on bad use, 1 when the bundle or account cannot be found.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ledgerhost/ledgerhost_authentication.h"

using namespace tessel;
using namespace tessel::ledgerhost;

namespace {

void printError(const prim::Ref<prim::Error>& error) {
    if (error) std::printf("error: %s %lld\n", error->domain().c_str(), static_cast<long long>(error->code()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BUNDLE fetch|verify|renew|renew-without-ui|push ACCOUNT-ID\n", argv[0]);
        return 2;
    }
    const std::string bundleName = argv[1], command = argv[2], identifier = argv[3];
    if (bundleName.empty() || bundleName.find('/') != std::string::npos || bundleName == "." || bundleName == "..") {
        std::fprintf(stderr, "a bundle is named by its file name alone\n");
        return 2;
    }
    const std::string bundlePath = (paths::binDir() / bundleName).string();
    auto bundle = LHAuthenticationPluginBundle::load(bundlePath);
    if (!bundle) {
        std::fprintf(stderr, "cannot load %s: %s\n", bundlePath.c_str(), bundle.error()->message().c_str());
        return 1;
    }
    auto& plugin = bundle.value()->plugin();
    auto token = auditTokenForPid(::getppid());
    LHClient client = token ? LHClient::clientWithAuditToken(*token) : LHClient();
    auto store = std::make_shared<LHAccountStore>(accounts::ACAccountStore::defaultStore(), client);
    auto account = store->accountWithIdentifier(identifier);
    if (!account) {
        std::fprintf(stderr, "no account %s\n", identifier.c_str());
        return 1;
    }

    auto done = dispatch::Semaphore::create(0);
    if (command == "fetch") {
        prim::Ref<prim::Error> error;
        auto credential = plugin.credentialForAccountClientError(*account, client, &error);
        std::printf("credential: %s\n", credential ? "present" : "none");
        if (credential) std::printf("password: %s\n", credential->password() ? "yes" : "no");
        printError(error);
    } else if (command == "verify") {
        plugin.verifyCredentialsForAccountAccountStoreCompletion(
            *account, store, [&](std::optional<accounts::ACAccount> verified, prim::Ref<prim::Error> error) {
                std::printf("account: %s\n", verified ? verified->identifier().c_str() : "none");
                printError(error);
                done->signal();
            });
        done->wait();
    } else if (command == "renew" || command == "renew-without-ui") {
        auto options = prim::Dictionary::make();
        if (command == "renew-without-ui") options->set(accounts::kACRenewCredentialsShouldAvoidUIKey, true);
        plugin.renewCredentialsForAccountAccountStoreOptionsCompletion(*account, store, options,
                                                                       [&](int result, prim::Ref<prim::Error> error) {
                                                                           std::printf("result: %d\n", result);
                                                                           printError(error);
                                                                           done->signal();
                                                                       });
        done->wait();
    } else if (command == "push") {
        std::printf("push: %s\n", plugin.isPushSupportedForAccount(*account) ? "yes" : "no");
    } else {
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
