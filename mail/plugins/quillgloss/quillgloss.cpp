// The entry point WebKit calls in every web-content process it starts for
// the message views: one page controller per page, and SIGUSR1 ending the
// process the way a crash would, so that Quillon's recovery from a lost
// content process can be driven from outside.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "mail/plugins/quillgloss/mf_mail_web_process_plugin.h"

namespace quillgloss {
namespace {

// MFMailWebProcessPlugin: the page controllers of this process by page.
std::map<WebKitWebPage*, std::unique_ptr<MFMailWebProcessPlugInPageController>>& pageControllersByContext() {
    static auto* map = new std::map<WebKitWebPage*, std::unique_ptr<MFMailWebProcessPlugInPageController>>;
    return *map;
}

gboolean simulateCrash(gpointer) {
    fprintf(stderr, "MailWebProcess: Got USR1, simulating crash\n");
    fprintf(stderr, "*** Terminating web process due to uncaught exception: SIMULATE_CRASH\n");
    fflush(stderr);
    abort();
    return G_SOURCE_REMOVE;
}

void installSignalSource() {
    // Ignored by default; the main loop's source ends the process.
    signal(SIGUSR1, SIG_IGN);
    g_unix_signal_add(SIGUSR1, simulateCrash, nullptr);
}

void willDestroyBrowserContextController(gpointer, GObject* page) {
    auto& map = pageControllersByContext();
    auto it = map.find(reinterpret_cast<WebKitWebPage*>(page));
    if (it == map.end()) return;
    it->second->invalidate();
    map.erase(it);
}

void didCreateBrowserContextController(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    pageControllersByContext()[page] = std::make_unique<MFMailWebProcessPlugInPageController>(page);
    g_object_weak_ref(G_OBJECT(page), willDestroyBrowserContextController, nullptr);
}

} // namespace
} // namespace quillgloss

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    quillgloss::installSignalSource();
    g_signal_connect(extension, "page-created", G_CALLBACK(quillgloss::didCreateBrowserContextController), nullptr);
}
