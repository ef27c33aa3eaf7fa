// What both families' setting options share: "$NAME" option values, the
// address text and the local name.
#pragma once

#include <cstdint>

namespace chipwright {

// A "$NAME" option value: the variable's value, announced as the override of
// `what`; the text itself when it does not start with "$"; null (with a
// message naming the variable) when the variable is not set.
const char* option_value(const char* text, const char* what);
// The baud rate of an option: the text (a "$NAME" value, announced) as a C
// number, or without one the device tree's, else 2400000. False for an unset
// "$NAME".
bool baud_rate_value(const char* text, uint32_t* rate);
// "00:11:22:33:44:55" into six bytes, the first pair first: 0, or -1 for a
// missing text or one shorter than 17 characters. A character that is not a
// hexadecimal digit counts as 0; the separators are not looked at.
int parse_address_text(const char* text, uint8_t most_significant_first[6]);
// HCI Write Local Name with the text (a "$NAME" value, announced), or the
// host name without one: the acknowledgement's result, or -1 for an empty
// name (nothing sent) or a failed write.
int send_local_name(const char* text);

} // namespace chipwright
