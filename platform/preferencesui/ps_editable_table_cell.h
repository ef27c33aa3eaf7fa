// Text-entry rows of a settings list: the row kinds, the cell that edits a
// specifier's value in a text field, and the right pad rows leave at their
// trailing edge. The cell is the text field's delegate; a subclass may
// refuse edits by replacing textFieldShouldChangeCharactersInRangeReplacementString.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/preferencesui/ps_list_controller.h"
#include "platform/touchviews/tv_text_field.h"

namespace tessel::ps {

// Row kinds of a text entry, plain and masked.
inline constexpr int64_t PSEditTextCell = 8;
inline constexpr int64_t PSSecureEditTextCell = 12;

// The text shown in an empty text-entry row.
inline constexpr const char* PSTextFieldPlaceholderKey = "placeholder";

// Points a row keeps free at its trailing edge.
double PreferencesTableViewCellRightPad();

class PSEditableTableCell : public PSTableCell, public tv::TVTextFieldDelegate {
public:
    // The row's label on the left and its field beside it, filled from the
    // specifier (its name, placeholder and value; masked for a secure row).
    // Made through initWithStyleReuseIdentifierSpecifier, which fills it.
    PSEditableTableCell(std::string reuseIdentifier, PSSpecifierRef specifier);
    template <class Cell = PSEditableTableCell>
    static std::shared_ptr<Cell> initWithStyleReuseIdentifierSpecifier(std::string reuseIdentifier,
                                                                      PSSpecifierRef specifier) {
        auto cell = std::make_shared<Cell>(std::move(reuseIdentifier), specifier);
        cell->refreshCellContentsWithSpecifier(specifier);
        return cell;
    }
    std::string className() const override { return "PSEditableTableCell"; }

    // Made on first use, with this cell as its delegate.
    tv::TVTextFieldPtr textField();
    void refreshCellContentsWithSpecifier(const PSSpecifierRef& specifier);

    // The typed value is written through the specifier's setter when
    // editing ends.
    void textFieldDidEndEditing(tv::TVTextField& textField) override;
    void layoutSubviews() override;
};

} // namespace tessel::ps
