/*
 * Looks the trait up on each call and answers mechanical when no integer comes back.
 */
#include "platform/shellbasics/shellbasics_home_button.h"

#include "platform/devicetraits/devicetraits.h"

namespace tessel::shellbasics {

int64_t homeButtonType() {
    return devicetraits::intTrait(kHomeButtonTypeTrait).value_or(kHomeButtonTypeMechanical);
}

} // namespace tessel::shellbasics
