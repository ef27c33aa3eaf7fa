/*
 * Finds resources and localized strings in an application bundle directory and fills in format
 * strings. The main bundle is created on first use from the current name, and renaming it retires
 * the old object so that the next request builds a new one. String tables are merged from a
 * directory of plist files on first lookup and then cached in the bundle. One mutex guards the
 * main bundle's state, and a mutex in each bundle guards its tables.
 */
#include "platform/foundation/gnd_bundle.h"

#include <algorithm>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"

namespace tessel::gnd {
namespace fs = std::filesystem;
namespace {

const log::Logger& bundleLog() {
    static const auto* logger = new log::Logger("com.corvex.foundation", "bundle");
    return *logger;
}

// Guards mainName(), mainInstance() and retiredInstances(); hold it before calling any of them.
std::mutex& mainMutex() {
    static std::mutex mu;
    return mu;
}
std::string& mainName() {
    static std::string name = "Quillon";
    return name;
}
// Never destroyed, nor is a main bundle replaced by another name: work
// still running on other threads while the process exits (a search's
// suggestions) or while a test renames the bundle reads its strings through
// the reference it was given.
std::unique_ptr<GndBundle>& mainInstance() {
    static auto* bundle = new std::unique_ptr<GndBundle>;
    return *bundle;
}
std::vector<std::unique_ptr<GndBundle>>& retiredInstances() {
    static auto* retired = new std::vector<std::unique_ptr<GndBundle>>;
    return *retired;
}

} // namespace

GndBundle& GndBundle::mainBundle() {
    std::lock_guard lock(mainMutex());
    auto& b = mainInstance();
    if (!b) b = std::make_unique<GndBundle>(paths::binDir() / (mainName() + ".app"));
    return *b;
}

// Moving the unique_ptr leaves the bundle at its address, so references from mainBundle() stay
// valid even as the vector grows. Until the next mainBundle() call there is no current instance.
void GndBundle::setMainBundleName(const std::string& name) {
    std::lock_guard lock(mainMutex());
    mainName() = name;
    if (mainInstance()) retiredInstances().push_back(std::move(mainInstance()));
}

GndBundle::GndBundle(fs::path path, std::string identifier) : path_(std::move(path)), identifier_(std::move(identifier)) {}

// An empty path means a refused name or no such file. "icon" with "png" looks for "icon.png"; an
// empty extension uses the name alone.
fs::path GndBundle::pathForResource(const std::string& name, const std::string& extension) const {
    // Resource names are file names inside the bundle, never paths.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
        extension.find('/') != std::string::npos)
        return {};
    fs::path p = path_ / (extension.empty() ? name : name + "." + extension);
    std::error_code ec;
    return fs::exists(p, ec) ? p : fs::path{};
}

// The caller must hold mu_, since this fills tables_. An empty result is cached too, so files
// added later are not picked up by this bundle.
const std::map<std::string, std::string>& GndBundle::table(const std::string& name) const {
    auto it = tables_.find(name);
    if (it != tables_.end()) return it->second;
    std::map<std::string, std::string> strings;
    std::vector<fs::path> files;
    std::error_code ec;
    // A refused name, or a directory that cannot be opened, gives an empty table instead of an
    // exception.
    if (name.find('/') == std::string::npos && !name.empty())
        for (const auto& e : fs::directory_iterator(path_ / (name + ".d"), ec))
            if (e.path().extension() == ".plist") files.push_back(e.path());
    // Directory order is unspecified. Sorting makes overrides predictable: a key in both
    // "10-a.plist" and "20-b.plist" takes its text from the second.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        auto read = prim::readPlistFile(f);
        auto dict = read ? prim::cast<prim::Dictionary>(*read) : nullptr;
        if (!dict) {
            bundleLog().error("strings file %{public}s is not a dictionary", f.string());
            continue;
        }
        for (const auto& [k, v] : *dict) {
            auto key = prim::cast<prim::String>(k);
            auto text = prim::cast<prim::String>(v);
            if (key && text) strings[key->value()] = text->value();
        }
    }
    return tables_.emplace(name, std::move(strings)).first->second;
}

// A missing key falls back to value, and to the key itself when value is empty. The text is
// returned as a copy, so it does not depend on the lock.
std::string GndBundle::localizedStringForKey(const std::string& key, const std::string& tableName,
                                             const std::string& value) const {
    std::lock_guard lock(mu_);
    const auto& t = table(tableName.empty() ? "Localizable" : tableName);
    if (auto it = t.find(key); it != t.end()) return it->second;
    return value.empty() ? key : value;
}

// Arguments are already text, so a conversion letter only marks a place: "%d of %@" with "3" and
// "9" gives "3 of 9".
std::string GndStringWithFormat(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // A conversion: optional length modifiers, then one letter or '@'.
        size_t j = i + 1;
        // For "%lld" this steps over both 'l's and leaves j at the 'd'.
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'q' || format[j] == 'z'))
            ++j;
        if (j < format.size() && (std::isalpha(static_cast<unsigned char>(format[j])) || format[j] == '@')) {
            if (next < arguments.size()) out += arguments[next];
            // Advances even when arguments have run out; such a conversion yields nothing, so
            // "%@-%@" with only "a" gives "a-".
            ++next;
            // The loop's own increment then moves past the conversion letter.
            i = j;
        }
        // A lone '%' at the end (or before something that is no conversion) is dropped.
    }
    return out;
}

} // namespace tessel::gnd
