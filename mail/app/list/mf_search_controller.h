// The message list's search: a token search bar and the controller that
// shows a results screen over the list while a search runs. The list is
// the controller's delegate and presents and dismisses the results itself;
// the controller keeps whether the search is active and the key commands
// offered while it is. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/list/mf_atom_search_bar.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_search_controller.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFSearchController;

// The search's presentation steps. A delegate that answers
// presentSearchController presents the controller itself.
class MFSearchControllerDelegate {
public:
    virtual ~MFSearchControllerDelegate() = default;
    virtual void willPresentSearchController(MFSearchController&) {}
    // True when the delegate presented the controller.
    virtual bool presentSearchController(MFSearchController&) { return false; }
    virtual void didPresentSearchController(MFSearchController&) {}
    virtual void willDismissSearchController(MFSearchController&) {}
    virtual void didDismissSearchController(MFSearchController&) {}
};

class MFSearchController : public tv::TVSearchController {
public:
    static std::shared_ptr<MFSearchController> initWithSearchResultsController(tv::TVViewControllerPtr results);
    ~MFSearchController() override;
    std::string className() const override { return "MFSearchController"; }
    // Results show even before anything is typed.
    bool showsSearchResultsForEmptySearch() const { return showsResultsForEmptySearch_; }
    // While the controller is on screen it follows the mail navigation
    // controller: its results appear and disappear as the presenting list
    // is shown or left.
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void _navigationControllerNotification(const std::string& name, const prim::Dictionary* userInfo);

    const tv::TVViewControllerPtr& searchResultsController() const { return searchResultsController_; }
    // The platform controller's bar, as the token bar it is.
    const std::shared_ptr<MFAtomSearchBar>& searchBar() const { return searchBar_; }
    std::shared_ptr<MFSearchControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFSearchControllerDelegate>& delegate) { delegate_ = delegate; }
    // Held weakly, like the delegate.
    void setSearchResultsUpdater(const std::shared_ptr<void>& updater) { searchResultsUpdater_ = updater; }

    bool isActive() const { return active_; }
    // Activating presents the results (through the delegate when it does
    // so); deactivating dismisses them, telling the delegate before and after.
    void setActive(bool active);

    void addKeyCommand(const tv::TVKeyCommandPtr& command) { keyCommands_.push_back(command); }
    std::vector<tv::TVKeyCommandPtr> keyCommands() const override { return keyCommands_; }
    void loadView() override;
    // The results sit under the presenting list's navigation bar, which
    // holds the search bar being typed into.
    void viewDidLayoutSubviews() override;

private:
    MFSearchController() = default;
    void _dismissResults(bool animated);
    tv::TVViewControllerPtr searchResultsController_;
    std::shared_ptr<MFAtomSearchBar> searchBar_;
    std::weak_ptr<MFSearchControllerDelegate> delegate_;
    std::weak_ptr<void> searchResultsUpdater_;
    std::vector<tv::TVKeyCommandPtr> keyCommands_;
    bool active_ = false;
    bool showsResultsForEmptySearch_ = false;
    bool observingNavigation_ = false;
};
using MFSearchControllerRef = std::shared_ptr<MFSearchController>;

} // namespace tessel::quillon
