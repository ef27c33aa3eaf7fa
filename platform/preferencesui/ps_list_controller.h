// Settings screens as lists of specifiers over a TouchViews table: a group
// specifier opens a section (its name the header, its footer text the
// footer), a link-list row shows its setting's title and opens a list of the
// setting's values to choose from, and a plain row is left to the screen
// that owns it. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/touchviews/tv_table_view.h"

namespace tessel::ps {

class PSListController;
class PSListItemsController;

// Kinds of rows.
enum PSCellType : int64_t {
    PSNoCell = -1,
    PSGroupCell = 0,
    PSLinkCell = 1,
    PSLinkListCell = 2,
    PSListItemCell = 3,
    PSButtonCell = 13,
};

// The footer of a group specifier and the value a list item stands for.
inline constexpr const char* PSFooterTextGroupKey = "footerText";
inline constexpr const char* PSValueKey = "value";

// One row (or group) of a settings screen.
class PSSpecifier {
public:
    using Property = std::variant<int64_t, std::string>;
    using Getter = std::function<std::string(PSSpecifier&)>;
    using Setter = std::function<void(const std::string& value, PSSpecifier&)>;
    using DetailFactory = std::function<std::shared_ptr<PSListItemsController>()>;
    // A button row's action; the target is whatever the action holds.
    using ButtonAction = std::function<void(PSSpecifier&)>;

    static std::shared_ptr<PSSpecifier> emptyGroupSpecifier() { return groupSpecifierWithName({}); }
    static std::shared_ptr<PSSpecifier> groupSpecifierWithName(std::string name) {
        auto s = std::make_shared<PSSpecifier>();
        s->name_ = std::move(name);
        s->cellType_ = PSGroupCell;
        return s;
    }
    static std::shared_ptr<PSSpecifier> preferenceSpecifierNamedSetGetDetailCell(std::string name, Setter set, Getter get,
                                                                               DetailFactory detail, int64_t cellType) {
        auto s = std::make_shared<PSSpecifier>();
        s->name_ = std::move(name);
        s->setter_ = std::move(set);
        s->getter_ = std::move(get);
        s->detail_ = std::move(detail);
        s->cellType_ = cellType;
        return s;
    }

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    int64_t cellType() const { return cellType_; }
    bool isGroup() const { return cellType_ == PSGroupCell; }

    void setProperty(const std::string& key, Property value) { properties_[key] = std::move(value); }
    std::optional<Property> propertyForKey(const std::string& key) const {
        auto it = properties_.find(key);
        return it == properties_.end() ? std::nullopt : std::optional<Property>(it->second);
    }
    int64_t intPropertyForKey(const std::string& key, int64_t fallback = 0) const;
    std::optional<std::string> stringPropertyForKey(const std::string& key) const;

    // The setting's values in the order offered, and each one's title.
    void setValuesTitles(std::vector<std::string> values, std::map<std::string, std::string> titles) {
        values_ = std::move(values);
        titles_ = std::move(titles);
    }
    const std::vector<std::string>& values() const { return values_; }
    // The value itself when it has no title.
    std::string titleForValue(const std::string& value) const {
        auto it = titles_.find(value);
        return it == titles_.end() ? value : it->second;
    }

    bool hasGetter() const { return bool(getter_); }
    std::string readValue() { return getter_ ? getter_(*this) : std::string(); }
    void writeValue(const std::string& value) {
        if (setter_) setter_(value, *this);
    }
    const DetailFactory& detailControllerFactory() const { return detail_; }

    void setButtonAction(ButtonAction action) { buttonAction_ = std::move(action); }
    bool hasButtonAction() const { return bool(buttonAction_); }
    void performButtonAction() {
        if (buttonAction_) buttonAction_(*this);
    }

private:
    std::string name_;
    int64_t cellType_ = PSNoCell;
    std::map<std::string, Property> properties_;
    std::vector<std::string> values_;
    std::map<std::string, std::string> titles_;
    Getter getter_;
    Setter setter_;
    DetailFactory detail_;
    ButtonAction buttonAction_;
};
using PSSpecifierRef = std::shared_ptr<PSSpecifier>;

// The cell of a settings row; a disabled one greys its text.
class PSTableCell : public tv::TVTableViewCell {
public:
    using tv::TVTableViewCell::TVTableViewCell;
    std::string className() const override { return "PSTableCell"; }
    bool cellEnabled() const { return enabled_; }
    void setCellEnabled(bool enabled);
    const PSSpecifierRef& specifier() const { return specifier_; }
    void setSpecifier(PSSpecifierRef specifier) { specifier_ = std::move(specifier); }
    void prepareForReuse() override;

private:
    bool enabled_ = true;
    PSSpecifierRef specifier_;
};

class PSListController : public tv::TVTableViewController {
public:
    PSListController() : tv::TVTableViewController(tv::TVTableViewStyle::Grouped) {}
    std::string className() const override { return "PSListController"; }

    // Built by loadSpecifiers() on first use and kept until reloaded.
    const std::vector<PSSpecifierRef>& specifiers();
    // Forgets the rows and asks for them again.
    virtual void reloadSpecifiers();
    PSSpecifierRef specifierAtIndexPath(const tv::TVIndexPath& indexPath);
    std::optional<tv::TVIndexPath> indexPathForSpecifier(const PSSpecifierRef& specifier);
    // The group that opens a section (none before the first group).
    PSSpecifierRef groupSpecifierForSection(int64_t section);

    std::string readPreferenceValue(const PSSpecifierRef& specifier) { return specifier ? specifier->readValue() : std::string(); }
    void setPreferenceValueSpecifier(const std::string& value, const PSSpecifierRef& specifier);
    // The list a link-list row opened last, if any.
    const std::shared_ptr<PSListItemsController>& detailController() const { return detail_; }

    int64_t numberOfSectionsInTableView(tv::TVTableView&) override;
    int64_t tableViewNumberOfRowsInSection(tv::TVTableView&, int64_t section) override;
    tv::TVTableViewCellPtr tableViewCellForRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(tv::TVTableView&, int64_t section) override;
    std::optional<std::string> tableViewTitleForFooterInSection(tv::TVTableView&, int64_t section) override;
    void tableViewDidSelectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) override;

protected:
    // The screen's rows, in order.
    virtual std::vector<PSSpecifierRef> loadSpecifiers() { return {}; }
    // Fills a row's cell; screens that draw a row themselves replace it.
    virtual void configureCellForSpecifier(PSTableCell& cell, const PSSpecifierRef& specifier);

private:
    struct Section {
        PSSpecifierRef group;
        std::vector<PSSpecifierRef> rows;
    };
    const std::vector<Section>& sections();
    std::optional<std::vector<PSSpecifierRef>> specifiers_;
    std::optional<std::vector<Section>> sections_;
    std::shared_ptr<PSListItemsController> detail_;
};

// The values of one setting, one row each, the current one checked.
class PSListItemsController : public PSListController {
public:
    std::string className() const override { return "PSListItemsController"; }
    // The parent's row this list chooses the value of.
    const PSSpecifierRef& specifier() const { return specifier_; }
    void setSpecifier(PSSpecifierRef specifier) { specifier_ = std::move(specifier); }
    std::weak_ptr<PSListController> parentController() const { return parent_; }
    void setParentController(const std::shared_ptr<PSListController>& parent) { parent_ = parent; }

    // A group followed by one row per value.
    virtual std::vector<PSSpecifierRef> itemsFromParent();
    // Writes the row's value to the setting and shows it checked.
    virtual void listItemSelected(const tv::TVIndexPath& indexPath);
    std::string currentValue() { return specifier_ ? specifier_->readValue() : std::string(); }

    void tableViewDidSelectRowAtIndexPath(tv::TVTableView& table, const tv::TVIndexPath& indexPath) override;

protected:
    std::vector<PSSpecifierRef> loadSpecifiers() override { return itemsFromParent(); }
    void configureCellForSpecifier(PSTableCell& cell, const PSSpecifierRef& specifier) override;

private:
    PSSpecifierRef specifier_;
    std::weak_ptr<PSListController> parent_;
};

} // namespace tessel::ps

namespace tessel::ps {

// Posted on the default notification centre (no object) when a settings
// screen changed one of an application's preferences; the user info holds
// the application's bundle identifier and the key.
inline constexpr const char* PSApplicationPreferencesChangedNotification = "PSApplicationPreferencesChangedNotification";
inline constexpr const char* PSBundleIdentifierKey = "bundleIdentifier";
inline constexpr const char* PSPreferenceKeyKey = "key";
void PSPostApplicationPreferencesChanged(const std::string& bundleIdentifier, const std::string& key);

} // namespace tessel::ps
