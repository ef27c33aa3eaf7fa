// GNTEditableTableCell: a text row of the Wi-Fi join form that refuses any
// edit that would make its text longer than its character limit (UTF-16
// code units). A paste that does not fit is refused whole, not cut.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "platform/preferencesui/ps_editable_table_cell.h"

namespace gantry {

class GNTEditableTableCell : public tessel::ps::PSEditableTableCell {
public:
    using tessel::ps::PSEditableTableCell::PSEditableTableCell;
    static std::shared_ptr<GNTEditableTableCell> initWithStyleReuseIdentifierSpecifier(
        std::string reuseIdentifier, tessel::ps::PSSpecifierRef specifier) {
        return PSEditableTableCell::initWithStyleReuseIdentifierSpecifier<GNTEditableTableCell>(std::move(reuseIdentifier),
                                                                                               std::move(specifier));
    }
    std::string className() const override { return "GNTEditableTableCell"; }

    int64_t characterLimit() const { return characterLimit_; }
    void setCharacterLimit(int64_t limit) { characterLimit_ = limit; }

    // Allowed when the range ends within the text and the text after the
    // edit is at most `limit` long.
    static bool editFitsLimit(int64_t currentLength, int64_t location, int64_t length, int64_t replacementLength,
                              int64_t limit);
    bool textFieldShouldChangeCharactersInRangeReplacementString(tessel::tv::TVTextField& textField, int64_t location,
                                                                 int64_t length, const std::string& replacement) override;

private:
    int64_t characterLimit_ = std::numeric_limits<int64_t>::max();
};

} // namespace gantry
