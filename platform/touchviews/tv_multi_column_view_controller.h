// The primary pane of the mail browser: the list navigation controller's
// stack shown as one column (only the top controller) or as two columns
// side by side (the bottom controller, the mailbox list, in a column of its
// own, the rest in the list navigation controller). TouchViews has no such
// container, so the application carries its own. Main thread only.
//
// The number of columns follows the width the split view gives the pane:
// as many trailing columns as the widths fit, at least one. The delegate
// hears the count before the columns change.
#pragma once

#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view_controller.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessel::tv {

class TVMultiColumnViewController;

class TVMultiColumnViewControllerDelegate {
public:
    virtual ~TVMultiColumnViewControllerDelegate() = default;
    virtual void multiColumnViewControllerWillShowColumns(TVMultiColumnViewController& controller,
                                                          unsigned columns) {
        (void)controller; (void)columns;
    }
};

class TVMultiColumnViewController : public tv::TVViewController {
public:
    TVMultiColumnViewController() = default;
    ~TVMultiColumnViewController() override;
    std::string className() const override { return "TVMultiColumnViewController"; }

    // Second-stage initialiser (needs shared_from_this): `navigationController`
    // holds the stack; `columnWidths` are the widths of the columns, leading
    // first (mailbox list, message list).
    std::shared_ptr<TVMultiColumnViewController> initWithNavigationControllerColumnWidths(
        const tv::TVNavigationControllerPtr& navigationController, std::vector<double> columnWidths);

    const std::vector<double>& columnWidths() const { return columnWidths_; }
    void setColumnWidths(std::vector<double> widths);

    // The navigation controllers of the columns in view, leading first: the
    // list navigation controller alone with one column; the mailbox column,
    // then the list navigation controller, with two.
    std::vector<tv::TVNavigationControllerPtr> navigationControllers() const;
    tv::TVNavigationControllerPtr listNavigationController() const { return listNav_; }
    unsigned numberOfVisibleColumns() const { return visibleColumns_; }

    // Shows `vc` as the content column: with two columns it replaces what
    // the list navigation controller shows; with one it is pushed.
    void showContentViewControllerAnimated(const tv::TVViewControllerPtr& vc, bool animated);

    std::shared_ptr<TVMultiColumnViewControllerDelegate> delegate() const { return delegate_.lock(); }
    // Not owned.
    void setDelegate(const std::shared_ptr<TVMultiColumnViewControllerDelegate>& d) { delegate_ = d; }

    // Columns that `width` shows (1 or more).
    unsigned columnsForWidth(double width) const;

    // TVViewController. A collapsing split view pushes its secondary onto the
    // list navigation controller, so the pane answers as that controller.
    std::shared_ptr<tv::TVNavigationController> asNavigationController() override { return listNav_; }
    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    void updateColumns_();
    void setVisibleColumns_(unsigned n);
    void layoutColumns_();

    tv::TVNavigationControllerPtr listNav_;
    tv::TVNavigationControllerPtr mailboxColumnNav_;   // only with two columns
    std::vector<double> columnWidths_;
    unsigned visibleColumns_ = 1;
    std::weak_ptr<TVMultiColumnViewControllerDelegate> delegate_;
    bool updating_ = false;
};
using TVMultiColumnViewControllerPtr = std::shared_ptr<TVMultiColumnViewController>;

} // namespace tessel::tv
