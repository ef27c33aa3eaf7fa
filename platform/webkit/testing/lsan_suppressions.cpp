// Leaks LeakSanitizer reports at exit of a program that ran WebKit: the
// libraries' own caches and singletons (fontconfig, JavaScriptCore, WebKit,
// GLib and its type system, D-Bus), freed only when the process ends. By
// library name only: nothing of ours is ever suppressed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libdbus-1.so\n";
}
