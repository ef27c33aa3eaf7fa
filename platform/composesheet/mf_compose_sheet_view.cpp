/*
 * Shows a compose controller's composition as labels: four captioned rows with the body beneath.
 * The factory makes the sheet first and its subviews after. Attaching a controller registers an
 * observer, and both the attachment and later field changes copy the composition context into the
 * labels and ask for a new layout. The controller is held weakly, so the observer id has to be
 * given back when the controller is replaced or the sheet is destroyed.
 */
#include "platform/composesheet/mf_compose_sheet_view.h"

#include <algorithm>

namespace tessel::compose {

namespace {

constexpr double kCaptionGap = 6;
constexpr double kBodyTop = 12;
constexpr double kFieldFontSize = 15;
constexpr double kBodyFontSize = 16;

// Empty names are skipped before the separator is added, so "Ann", an empty name and "Bob" give
// "Ann, Bob".
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (name.empty()) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

tv::TVColor captionColor() { return tv::TVColor::colorWithWhiteAlpha(0.56, 1); }
tv::TVColor separatorColor() { return tv::TVColor::colorWithWhiteAlpha(0.78, 1); }

// A field takes the typing: it can be the first responder.
class FieldLabel : public tv::TVLabel {
public:
    bool canBecomeFirstResponder() const override { return true; }
};

} // namespace

std::shared_ptr<MFComposeSheetView> MFComposeSheetView::initWithFrame(const tv::TVRect& frame) {
    auto sheet = std::make_shared<MFComposeSheetView>();
    sheet->setFrame(frame);
    sheet->createFieldViews_();
    return sheet;
}

MFComposeSheetView::~MFComposeSheetView() {
    // An id of 0 means that no observer is registered; a controller that is already gone needs no
    // removal.
    if (auto controller = controller_.lock(); controller && observer_) controller->removeFieldsObserver(observer_);
}

void MFComposeSheetView::createFieldViews_() {
    setBackgroundColor(tv::TVColor::whiteColor());
    rows_[0] = makeRow_("To:", toField_);
    rows_[1] = makeRow_("Cc/Bcc:", ccBccField_);
    rows_[2] = makeRow_("From:", fromField_);
    rows_[3] = makeRow_("Subject:", subjectField_);
    bodyView_ = std::make_shared<FieldLabel>();
    bodyView_->setFont(tv::TVFont::systemFontOfSize(kBodyFontSize));
    bodyView_->setNumberOfLines(0);
    bodyView_->setLineBreakMode(tv::TVLineBreakMode::WordWrapping);
    addSubview(bodyView_);
}

// The new label goes out twice, through `field` to the named member and inside the row for layout.
// Both point at the same object, so text set through the member appears in the row.
MFComposeSheetView::Row MFComposeSheetView::makeRow_(const std::string& caption, tv::TVLabelPtr& field) {
    Row row;
    row.caption = std::make_shared<tv::TVLabel>();
    row.caption->setText(caption);
    row.caption->setFont(tv::TVFont::systemFontOfSize(kFieldFontSize));
    row.caption->setTextColor(captionColor());
    field = std::make_shared<FieldLabel>();
    field->setFont(tv::TVFont::systemFontOfSize(kFieldFontSize));
    row.field = field;
    row.separator = std::make_shared<tv::TVView>();
    row.separator->setBackgroundColor(separatorColor());
    addSubview(row.caption);
    addSubview(row.field);
    addSubview(row.separator);
    return row;
}

bool MFComposeSheetView::becomeInitialFirstResponder() {
    auto controller = controller_.lock();
    if (!controller) return false;
    switch (controller->initialFirstResponderField()) {
    case MFComposeField::To: return toField_->becomeFirstResponder();
    case MFComposeField::Subject: return subjectField_->becomeFirstResponder();
    case MFComposeField::Body: return bodyView_->becomeFirstResponder();
    }
    return false;
}

void MFComposeSheetView::setComposeController(const std::shared_ptr<MFMailComposeController>& controller) {
    // The id belongs to the controller that issued it, so it is given back before controller_
    // changes. Setting the same controller again therefore still leaves one observer.
    if (auto old = controller_.lock(); old && observer_) old->removeFieldsObserver(observer_);
    // Cleared even if the old controller is gone, or the destructor could hand a stale id to its
    // successor.
    observer_ = 0;
    controller_ = controller;
    if (controller) {
        // The controller keeps the callback, so a strong reference in it would keep the sheet
        // alive too. shared_from_this() needs a sheet already owned by a shared_ptr, as the
        // factory makes it.
        std::weak_ptr<MFComposeSheetView> weak = std::static_pointer_cast<MFComposeSheetView>(shared_from_this());
        observer_ = controller->addFieldsObserver([weak] {
            if (auto self = weak.lock()) self->reloadFields();
        });
    }
    // Fills the labels without waiting for a change, and blanks them when the controller is null.
    reloadFields();
}

void MFComposeSheetView::reloadFields() {
    // A sheet built by the constructor alone has no labels yet. They are all created together, so
    // testing one is enough.
    if (!toField_) return;
    auto controller = controller_.lock();
    auto context = controller ? controller->compositionContext() : nullptr;
    toField_->setText(context ? joined(context->toRecipients) : std::string());
    std::vector<std::string> copies;
    if (context) {
        copies = context->ccRecipients;
        copies.insert(copies.end(), context->bccRecipients.begin(), context->bccRecipients.end());
    }
    ccBccField_->setText(joined(copies));
    fromField_->setText(context && context->sendingAddress ? *context->sendingAddress : std::string());
    subjectField_->setText(context ? context->subject : std::string());
    bodyView_->setText(context ? context->messageBody : std::string());
    // The body's height depends on its text, so new text needs a new layout.
    setNeedsLayout();
}

void MFComposeSheetView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    if (!toField_) return;
    const auto b = bounds();
    const auto margins = layoutMargins();
    const double left = std::max(margins.left, 16.0);
    const double right = std::max(margins.right, 16.0);
    // One device pixel in points: 0.5 at scale 2. The inner max keeps a scale of 0 from dividing
    // and one below 1 from thickening the line.
    const double hairline = 1.0 / std::max(1.0, tv::TVScreen::mainScreen().scale());
    double y = 0;
    for (auto& row : rows_) {
        const double captionWidth = row.caption->sizeThatFits({0, 0}).width;
        row.caption->setFrame(tv::TVRect(left, y, captionWidth, kRowHeight));
        // Each field starts after its own caption: with a left margin of 16 and a caption 24 wide,
        // at 16 + 24 + 6 = 46.
        const double fieldX = left + captionWidth + kCaptionGap;
        row.field->setFrame(tv::TVRect(fieldX, y, std::max(0.0, b.width() - right - fieldX), kRowHeight));
        y += kRowHeight;
        // y has already moved to the next row, so the line lies inside the bottom of this one,
        // from 43.5 to 44 in the first row at scale 2. It runs to the right edge, past the field's
        // margin.
        row.separator->setFrame(tv::TVRect(left, y - hairline, std::max(0.0, b.width() - left), hairline));
    }
    const double width = std::max(0.0, b.width() - left - right);
    const double bodyHeight = bodyView_->sizeThatFits({width, 0}).height;
    // The four rows end at 176, so the body starts at 188. A sheet 300 high leaves it at most 112,
    // and one too short gives it height 0 rather than a negative one.
    bodyView_->setFrame(tv::TVRect(left, y + kBodyTop, width, std::min(bodyHeight, std::max(0.0, b.height() - y - kBodyTop))));
}

} // namespace tessel::compose
