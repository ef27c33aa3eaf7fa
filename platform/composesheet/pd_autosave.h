// PDAutosave: the store of autosaved compositions, one property-list file
// per identifier under <TESSEL_ROOT>/Library/Mail/Autosave. Identifiers come
// from outside (host applications, preferences), so only safe file names
// are accepted.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/composesheet/mf_composition_context.h"

namespace tessel::compose {

class PDAutosave {
public:
    static PDAutosave& autosave();

    // False for an identifier that is not a safe file name.
    bool saveContextWithIdentifier(const MFMailCompositionContext& context, std::string_view identifier);
    bool hasAutosavedMessageWithIdentifier(std::string_view identifier) const;
    std::shared_ptr<MFMailCompositionContext> autosavedContextWithIdentifier(std::string_view identifier) const;
    bool removeAutosavedMessageWithIdentifier(std::string_view identifier);

    static std::filesystem::path directory();

private:
    static bool validIdentifier(std::string_view identifier);
};

} // namespace tessel::compose
