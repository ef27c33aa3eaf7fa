#include "platform/composesheet/mf_person_transformer.h"

#include <cctype>

namespace tessel::compose {

namespace {

bool needsQuotes(const std::string& name) {
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c >= 0x80 || c == ' ' || std::string("!#$%&'*+-/=?^_`{|}~").find(char(c)) != std::string::npos))
            return true;
    return false;
}

} // namespace

std::optional<std::string> MFPersonTransformer::reverseTransformedValue(const intents::INPerson& person) {
    if (person.handle.empty()) return std::nullopt;
    std::string name;
    for (char c : person.displayName)
        if (c != '\r' && c != '\n') name += c;
    if (name.empty() || name == person.handle) return person.handle;
    if (needsQuotes(name)) {
        std::string quoted = "\"";
        for (char c : name) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        name = quoted + "\"";
    }
    return name + " <" + person.handle + ">";
}

} // namespace tessel::compose
