#include "platform/preferencesui/ps_editable_table_cell.h"

#include <algorithm>

namespace tessel::ps {

namespace {
// Width of the label column beside the field.
constexpr double kLabelWidth = 110;
constexpr double kMargin = 15;
} // namespace

double PreferencesTableViewCellRightPad() { return kMargin; }

PSEditableTableCell::PSEditableTableCell(std::string reuseIdentifier, PSSpecifierRef specifier)
    : PSTableCell(tv::TVTableViewCellStyle::EditableText, std::move(reuseIdentifier)) {
    setSelectionStyle(tv::TVTableViewCellSelectionStyle::None);
    // The field is made and filled once the cell is shared (refreshCellContentsWithSpecifier).
    setSpecifier(std::move(specifier));
}

tv::TVTextFieldPtr PSEditableTableCell::textField() {
    auto field = editableTextField();
    if (!field->delegate()) {
        auto self = weak_from_this().lock();
        if (self)
            field->setDelegate(std::shared_ptr<tv::TVTextFieldDelegate>(self, static_cast<tv::TVTextFieldDelegate*>(this)));
    }
    return field;
}

void PSEditableTableCell::refreshCellContentsWithSpecifier(const PSSpecifierRef& specifier) {
    setSpecifier(specifier);
    auto field = textField();
    if (!specifier) return;
    textLabel()->setText(specifier->name());
    field->setPlaceholder(specifier->stringPropertyForKey(PSTextFieldPlaceholderKey).value_or(""));
    field->setSecureTextEntry(specifier->cellType() == PSSecureEditTextCell);
    field->setText(specifier->readValue());
}

void PSEditableTableCell::textFieldDidEndEditing(tv::TVTextField& field) {
    if (auto s = specifier()) s->writeValue(field.text());
}

void PSEditableTableCell::layoutSubviews() {
    PSTableCell::layoutSubviews();
    const tv::TVRect b = contentView()->bounds();
    const double labelWidth = textLabel()->text().empty() ? 0 : kLabelWidth;
    textLabel()->setFrame({kMargin, 0, labelWidth, b.height()});
    const double x = kMargin + labelWidth + (labelWidth > 0 ? 8 : 0);
    editableTextField()->setFrame({x, 0, std::max(0.0, b.width() - x - PreferencesTableViewCellRightPad()), b.height()});
}

} // namespace tessel::ps
