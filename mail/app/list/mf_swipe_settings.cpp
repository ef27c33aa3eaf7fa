#include "mail/app/list/mf_swipe_settings.h"

#include "mail/app/conversation/mf_triage_interaction.h"
#include "mail/app/list/mailbox_content_view_controller_support.h"
#include "mail/app/model/mail_app_notifications.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/model/tv_color_quillon.h"
#include "mail/app/services/watch/mf_bangle_pairdeck_settings_manager.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_user_defaults.h"

namespace tessel::quillon {

namespace {

std::string preferencesString(const std::string& key) {
    return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Preferences");
}

const char* keyOf(int64_t direction) { return direction == kSwipeSettingLeft ? LeftSwipeActionKey : RightSwipeActionKey; }
const char* defaultOf(int64_t direction) { return direction == kSwipeSettingLeft ? SwipeActionFlag : SwipeActionRead; }

// The grey of the diagram's fixed part.
const tv::TVColor kDiagramGray{0.78, 0.78, 0.8, 1};

} // namespace

// ---- The stored settings ---------------------------------------------------------------

uint64_t MFSwipeTriageActionForSetting(const std::string& stored, const std::string& defaultValue) {
    const uint64_t action = MFTriageActionUtilities::triageActionForActionKey(stored);
    if (action != MFTriageActionNone || stored == SwipeActionNone) return action;
    return MFTriageActionUtilities::triageActionForActionKey(defaultValue);
}

const std::vector<std::string>& MFLeftSwipeSettingValues() {
    static const std::vector<std::string> values = {SwipeActionNone, SwipeActionRead, SwipeActionFlag, SwipeActionMove};
    return values;
}

const std::vector<std::string>& MFRightSwipeSettingValues() {
    static const std::vector<std::string> values = {SwipeActionNone, SwipeActionRead, SwipeActionFlag, SwipeActionMove,
                                                    SwipeActionAlternateDestructiveAction};
    return values;
}

std::string MFSwipeSettingFromStoredValue(const prim::Ref<prim::Value>& stored, int64_t direction) {
    auto text = prim::cast<prim::String>(stored);
    if (!text) return defaultOf(direction);
    // A value that names no action reads as the default, as the list reads it.
    if (MFTriageActionUtilities::triageActionForActionKey(text->value()) == MFTriageActionNone && text->value() != SwipeActionNone)
        return defaultOf(direction);
    return text->value();
}

std::string MFStoredSwipeSetting(int64_t direction) {
    return MFSwipeSettingFromStoredValue(gnd::GndUserDefaults::standardUserDefaults().objectForKey(keyOf(direction)), direction);
}

void MFStoreSwipeSetting(int64_t direction, const std::string& value) {
    auto& defaults = gnd::GndUserDefaults::standardUserDefaults();
    if (!defaults.setObjectForKey(prim::str(value), keyOf(direction)) || !defaults.synchronize())
        messageListLog().error("Could not store the swipe setting %@", std::string(keyOf(direction)));
    ps::PSPostApplicationPreferencesChanged(kMFQuillonBundleIdentifier, keyOf(direction));
    if (direction == kSwipeSettingRight)
        if (auto watch = MFBanglePairdeckSettingsManager::sharedInstance()) watch->notifyQuillonSwipeRightActionChanged();
}

// ---- Both swipes --------------------------------------------------------------------------------

const std::map<std::string, std::string>& SwipeOptionsController::swipeActionsAndTitles() {
    if (titles_.empty()) {
        titles_ = {
            {SwipeActionNone, preferencesString("SWIPE_ACTIONS_NONE")},
            {SwipeActionRead, preferencesString("SWIPE_ACTIONS_READ")},
            {SwipeActionFlag, preferencesString("SWIPE_ACTIONS_FLAG")},
            {SwipeActionMove, preferencesString("SWIPE_ACTIONS_MOVE")},
            {SwipeActionArchive, preferencesString("SWIPE_ACTIONS_ARCHIVE")},
            {SwipeActionTrash, preferencesString("SWIPE_ACTIONS_TRASH")},
            {SwipeActionAlternateDestructiveAction, preferencesString("SWIPE_ACTIONS_ARCHIVE")},
        };
    }
    return titles_;
}

bool SwipeOptionsController::_layoutIsReversed() const {
    return traitCollection().layoutDirection == tv::TVUserInterfaceLayoutDirection::RightToLeft;
}

std::vector<ps::PSSpecifierRef> SwipeOptionsController::loadSpecifiers() {
    const bool reversed = _layoutIsReversed();
    auto diagram = [](int64_t direction) {
        auto row = ps::PSSpecifier::preferenceSpecifierNamedSetGetDetailCell({}, nullptr, nullptr, nullptr, ps::PSNoCell);
        row->setProperty(kSwipeDirection, direction);
        return row;
    };
    std::weak_ptr<SwipeOptionsController> weak = std::static_pointer_cast<SwipeOptionsController>(sharedController());
    auto detail = [] { return std::make_shared<IndividualSwipeOptionController>(); };
    const auto& titles = swipeActionsAndTitles();
    auto titlesOf = [&](const std::vector<std::string>& values) {
        std::map<std::string, std::string> out;
        for (const auto& v : values) out[v] = titles.at(v);
        return out;
    };

    // One setting's row; the user sees the other direction's name when reversed.
    auto settingRow = [&](int64_t direction, const std::vector<std::string>& values) {
        const int64_t seen = reversed ? (direction == kSwipeSettingLeft ? kSwipeSettingRight : kSwipeSettingLeft) : direction;
        auto row = ps::PSSpecifier::preferenceSpecifierNamedSetGetDetailCell(
            preferencesString(seen == kSwipeSettingLeft ? "SWIPE_LEFT" : "SWIPE_RIGHT"),
            [weak, direction](const std::string& v, ps::PSSpecifier& s) {
                auto c = weak.lock();
                if (!c) return;
                direction == kSwipeSettingLeft ? c->setLeftSwipeActionWithSpecifier(v, s) : c->setRightSwipeActionWithSpecifier(v, s);
            },
            [weak, direction](ps::PSSpecifier& s) {
                auto c = weak.lock();
                if (!c) return std::string();
                return direction == kSwipeSettingLeft ? c->leftSwipeAction(s) : c->rightSwipeAction(s);
            },
            detail, ps::PSLinkListCell);
        row->setProperty(kSwipeDirection, direction);
        row->setProperty(kLocalizedSwipeDirection, seen);
        row->setValuesTitles(values, titlesOf(values));
        return row;
    };
    auto left = settingRow(kSwipeSettingLeft, MFLeftSwipeSettingValues());
    auto right = settingRow(kSwipeSettingRight, MFRightSwipeSettingValues());

    return {ps::PSSpecifier::emptyGroupSpecifier(), diagram(kSwipeSettingLeft), left,
            ps::PSSpecifier::emptyGroupSpecifier(), diagram(kSwipeSettingRight), right};
}

std::optional<double> SwipeOptionsController::tableViewHeightForRowAtIndexPath(tv::TVTableView&, const tv::TVIndexPath& indexPath) {
    if (indexPath.row() == 0) return kDiagramRowHeight;
    return std::nullopt;
}

void SwipeOptionsController::configureCellForSpecifier(ps::PSTableCell& cell, const ps::PSSpecifierRef& specifier) {
    if (specifier->cellType() != ps::PSNoCell) {
        ps::PSListController::configureCellForSpecifier(cell, specifier);
        return;
    }
    // The diagram: the row's fixed part in grey under the moving part in blue.
    auto content = cell.contentView();
    // The cell adds its content view with its first label; this row has none.
    if (content->superview().get() != &cell) cell.addSubview(content);
    for (const auto& subview : std::vector<tv::TVViewPtr>(content->subviews())) subview->removeFromSuperview();
    cell.setSelectionStyle(tv::TVTableViewCellSelectionStyle::None);
    const std::string side = specifier->intPropertyForKey(kSwipeDirection) == kSwipeSettingRight ? "right" : "left";
    const bool flip = _layoutIsReversed();
    // Both fill the content view and follow its size.
    const tv::TVRect frame = content->bounds();
    auto addPart = [&](const std::string& part, const tv::TVColor& tint) {
        // A template image: the view's tint colours it.
        auto image = tv::TVImage::imageNamed("swipe-" + side + "-" + part + "-part.png", {343, kDiagramRowHeight - 24});
        if (flip) image = image->imageWithHorizontallyFlippedOrientation();
        auto view = std::make_shared<tv::TVImageView>(frame);
        view->setImage(image);
        view->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
        view->setContentMode(tv::TVViewContentMode::Center);
        view->setTintColor(tint);
        content->addSubview(view);
    };
    addPart("gray", kDiagramGray);
    addPart("blue", TVColorQuillon::mailInteractiveColor());
}

void SwipeOptionsController::viewDidAppear(bool animated) {
    ps::PSListController::viewDidAppear(animated);
    auto table = tableView();
    const auto offset = table->contentOffset();
    reloadSpecifiers();
    table->setContentOffset(offset);
}

// ---- One swipe ----------------------------------------------------------------------------------------

int64_t IndividualSwipeOptionController::direction() const {
    return specifier() ? specifier()->intPropertyForKey(kSwipeDirection, kSwipeSettingLeft) : kSwipeSettingLeft;
}

void IndividualSwipeOptionController::viewDidLoad() {
    ps::PSListItemsController::viewDidLoad();
    showArchiveFooter_ = currentValue() == SwipeActionAlternateDestructiveAction;
    reloadSpecifiers();
}

std::vector<ps::PSSpecifierRef> IndividualSwipeOptionController::itemsFromParent() {
    auto items = ps::PSListItemsController::itemsFromParent();
    if (showArchiveFooter_ && !items.empty())
        items.front()->setProperty(ps::PSFooterTextGroupKey, preferencesString("SWIPE_OPTIONS_ARCHIVE_INFO"));
    const int64_t seen = specifier() ? specifier()->intPropertyForKey(kLocalizedSwipeDirection, kSwipeSettingLeft) : kSwipeSettingLeft;
    auto info = ps::PSSpecifier::emptyGroupSpecifier();
    info->setProperty(ps::PSFooterTextGroupKey,
                      MFFormatLocalized(preferencesString("SWIPE_OPTIONS_INFO %@"),
                                        {preferencesString(seen == kSwipeSettingLeft ? "SWIPE_DIRECTION_LEFT"
                                                                                     : "SWIPE_DIRECTION_RIGHT")}));
    items.insert(items.begin(), info);
    return items;
}

void IndividualSwipeOptionController::listItemSelected(const tv::TVIndexPath& indexPath) {
    if (!_canSelectOptionAtIndex(indexPath)) return;
    auto item = specifierAtIndexPath(indexPath);
    auto value = item ? item->stringPropertyForKey(ps::PSValueKey) : std::nullopt;
    if (!value) return;
    ps::PSListItemsController::listItemSelected(indexPath);
    showArchiveFooter_ = *value == SwipeActionAlternateDestructiveAction;
    reloadSpecifiers();
}

bool IndividualSwipeOptionController::_canSelectOptionAtIndex(const tv::TVIndexPath& indexPath) {
    auto item = specifierAtIndexPath(indexPath);
    auto value = item ? item->stringPropertyForKey(ps::PSValueKey) : std::nullopt;
    if (!value) return false;
    // Read afresh: the other screen may have changed it.
    const std::string other = MFStoredSwipeSetting(direction() == kSwipeSettingLeft ? kSwipeSettingRight : kSwipeSettingLeft);
    return other == SwipeActionNone || *value != other;
}

std::optional<tv::TVIndexPath> IndividualSwipeOptionController::tableViewWillSelectRowAtIndexPath(tv::TVTableView&,
                                                                                                const tv::TVIndexPath& indexPath) {
    if (!_canSelectOptionAtIndex(indexPath)) return std::nullopt;
    return indexPath;
}

std::optional<double> IndividualSwipeOptionController::tableViewHeightForHeaderInSection(tv::TVTableView&, int64_t) {
    return kSectionHeaderHeight;
}

void IndividualSwipeOptionController::configureCellForSpecifier(ps::PSTableCell& cell, const ps::PSSpecifierRef& specifier) {
    ps::PSListItemsController::configureCellForSpecifier(cell, specifier);
    auto path = indexPathForSpecifier(specifier);
    const bool selectable = path && _canSelectOptionAtIndex(*path);
    cell.setCellEnabled(selectable);
    if (selectable) return;
    // Names the swipe that already uses this action.
    const int64_t seen = this->specifier() ? this->specifier()->intPropertyForKey(kLocalizedSwipeDirection, kSwipeSettingLeft)
                                           : kSwipeSettingLeft;
    cell.setSelectionStyle(tv::TVTableViewCellSelectionStyle::None);
    cell.detailTextLabel()->setText(
        MFFormatLocalized("(%@)", {preferencesString(seen == kSwipeSettingLeft ? "SWIPE_RIGHT" : "SWIPE_LEFT")}));
}

} // namespace tessel::quillon
