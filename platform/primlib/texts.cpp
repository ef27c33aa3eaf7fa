/*
 * Wraps each text in a new string, appended to a presized array.
 */
#include "platform/primlib/texts.h"

namespace tessel::prim {

Ref<Array> stringArray(const std::vector<std::string>& texts) {
    auto a = Array::make(texts.size());
    for (const auto& t : texts) a->append(String::make(t));
    return a;
}

} // namespace tessel::prim
