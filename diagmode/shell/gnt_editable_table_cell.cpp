#include "diagmode/shell/gnt_editable_table_cell.h"

#include "platform/touchviews/tv_keyboard.h"

namespace gantry {

bool GNTEditableTableCell::editFitsLimit(int64_t currentLength, int64_t location, int64_t length,
                                         int64_t replacementLength, int64_t limit) {
    if (location < 0 || length < 0 || replacementLength < 0) return false;
    if (location > currentLength || length > currentLength - location) return false;
    // currentLength - length cannot overflow; compare without adding to the limit.
    return replacementLength <= limit && currentLength - length <= limit - replacementLength;
}

bool GNTEditableTableCell::textFieldShouldChangeCharactersInRangeReplacementString(tessel::tv::TVTextField& textField,
                                                                                   int64_t location, int64_t length,
                                                                                   const std::string& replacement) {
    return editFitsLimit(tessel::tv::TVUTF16Length(textField.text()), location, length,
                         tessel::tv::TVUTF16Length(replacement), characterLimit_);
}

} // namespace gantry
