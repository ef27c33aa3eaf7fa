#include "platform/foundation/gnd_locale.h"

#include <cstdlib>

namespace tessel::gnd {

GndLocaleRef GndLocale::systemLocale() {
    static const GndLocaleRef root = std::make_shared<GndLocale>("");
    return root;
}

GndLocaleRef GndLocale::currentLocale() {
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string id(value);
        id = id.substr(0, id.find_first_of(".@"));
        if (id.empty() || id == "C" || id == "POSIX") break;
        return localeWithLocaleIdentifier(id);
    }
    return localeWithLocaleIdentifier("en_US");
}

std::string GndLocale::languageCode() const {
    return identifier_.substr(0, identifier_.find_first_of("_-"));
}

} // namespace tessel::gnd
