// Inside this library: its log, and reading the properties of a script's
// result object.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/log/log.h"

namespace tessel::webkit::detail {

inline const log::Logger& engineLog() {
    static const log::Logger logger("com.corvex.webkit", "WebKit");
    return logger;
}

// An absent property reads as undefined, so it gives an empty string just as a number or an object
// does; callers cannot tell these from a real empty string.
inline std::string stringProperty(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (value && jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    }
    // The getter hands over a full reference, so it is released here whatever type the value had.
    if (value) g_object_unref(value);
    return text;
}

// Gives 0 for a property that is absent or not a number.
inline double numberProperty(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    const double number = value && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
    if (value) g_object_unref(value);
    return number;
}

} // namespace tessel::webkit::detail
