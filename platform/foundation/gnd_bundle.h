// Bundles: an application's resource directory and its localized strings.
//
// A bundle is a directory; the strings of table T are the union of the
// property-list dictionaries (key → text) in <bundle>/T.d/*.plist, read
// once per table, files in name order (a later file's key wins). The main
// bundle is <bin dir>/<name>.app, named with setMainBundleName (default
// "Quillon").
//
//   gnd::GndBundle::mainBundle().localizedStringForKey("UNREAD_COUNT_FORMAT %lu", "Main");
//
// A key missing from its table answers `value` when given, else the key
// itself, as the platform does, so a screen never shows nothing.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tessel::gnd {

class GndBundle {
public:
    static GndBundle& mainBundle();
    static void setMainBundleName(const std::string& name);

    explicit GndBundle(std::filesystem::path path, std::string identifier = {});

    const std::filesystem::path& bundlePath() const { return path_; }
    const std::string& bundleIdentifier() const { return identifier_; }
    std::filesystem::path pathForResource(const std::string& name, const std::string& extension) const;

    std::string localizedStringForKey(const std::string& key, const std::string& table,
                                      const std::string& value = {}) const;

private:
    const std::map<std::string, std::string>& table(const std::string& name) const;
    std::filesystem::path path_;
    std::string identifier_;
    mutable std::mutex mu_;
    mutable std::map<std::string, std::map<std::string, std::string>> tables_;
};

// printf-style formatting of localized format strings ("%lu", "%@", "%d",
// "%s", "%ld", "%%"): each conversion takes the next argument as text.
// Unknown or missing conversions are left out rather than read.
std::string GndStringWithFormat(const std::string& format, const std::vector<std::string>& arguments);

} // namespace tessel::gnd
