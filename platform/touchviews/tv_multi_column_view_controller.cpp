/*
 * Splits one navigation stack over one or two columns and joins it again as the pane's width
 * changes. A layout pass works out how many columns fit, moves the stack's bottom controller
 * between the list navigation controller and a temporary second one if the count changed, then
 * sets the frames. Content to show goes to the list navigation controller in both layouts.
 */
#include "platform/touchviews/tv_multi_column_view_controller.h"

#include <algorithm>

namespace tessel::tv {

using namespace tessel::tv;

TVMultiColumnViewController::~TVMultiColumnViewController() = default;

std::shared_ptr<TVMultiColumnViewController> TVMultiColumnViewController::initWithNavigationControllerColumnWidths(
    const TVNavigationControllerPtr& navigationController, std::vector<double> columnWidths) {
    listNav_ = navigationController;
    columnWidths_ = std::move(columnWidths);
    if (listNav_) addChildViewController(listNav_);
    // The list's view can only go in once the pane's own view exists. If that is not loaded yet,
    // loadView does these two steps later.
    if (isViewLoaded() && listNav_) {
        view()->addSubview(listNav_->view());
        listNav_->didMoveToParentViewController(this);
    }
    return std::static_pointer_cast<TVMultiColumnViewController>(sharedController());
}

void TVMultiColumnViewController::setColumnWidths(std::vector<double> widths) {
    columnWidths_ = std::move(widths);
    if (isViewLoaded()) view()->setNeedsLayout();
}

std::vector<TVNavigationControllerPtr> TVMultiColumnViewController::navigationControllers() const {
    std::vector<TVNavigationControllerPtr> out;
    if (mailboxColumnNav_) out.push_back(mailboxColumnNav_);
    if (listNav_) out.push_back(listNav_);
    return out;
}

unsigned TVMultiColumnViewController::columnsForWidth(double width) const {
    // Trailing columns first: the message list always shows.
    unsigned n = 0;
    double used = 0;
    for (auto it = columnWidths_.rbegin(); it != columnWidths_.rend(); ++it) {
        // The last width is taken even when it does not fit. With widths {200, 320}, a width of
        // 500 takes 320 and stops, as 520 is too wide, giving 1; a width of 520 gives 2.
        if (n > 0 && used + *it > width) break;
        used += *it;
        ++n;
    }
    // No widths at all still gives one column, and more than two widths never give more than two.
    return std::max(1u, std::min(n, 2u));
}

void TVMultiColumnViewController::loadView() {
    TVViewController::loadView();
    if (listNav_) {
        view()->addSubview(listNav_->view());
        listNav_->didMoveToParentViewController(this);
    }
}

void TVMultiColumnViewController::viewDidLayoutSubviews() {
    updateColumns_();
    layoutColumns_();
}

void TVMultiColumnViewController::updateColumns_() {
    // The delegate call and the view changes in setVisibleColumns_ may lead to another layout
    // pass; the flag keeps that pass from starting a second move halfway through the first.
    if (updating_ || !isViewLoaded()) return;
    unsigned wanted = columnsForWidth(view()->bounds().width());
    if (wanted != visibleColumns_) setVisibleColumns_(wanted);
}

void TVMultiColumnViewController::setVisibleColumns_(unsigned n) {
    updating_ = true;
    if (auto d = delegate()) d->multiColumnViewControllerWillShowColumns(*this, n);
    if (n >= 2 && listNav_ && !listNav_->viewControllers().empty()) {
        // The bottom controller (the mailbox list) moves to a column of its own.
        auto stack = listNav_->viewControllers();
        auto mailbox = stack.front();
        stack.erase(stack.begin());
        // The list gives the mailbox controller up before the new navigation controller takes it,
        // so it is never in two stacks at once.
        listNav_->setViewControllers(stack);
        mailboxColumnNav_ = std::make_shared<TVNavigationController>();
        mailboxColumnNav_->initWithRootViewController(mailbox);
        // The new column's bar looks like the list's.
        mailboxColumnNav_->navigationBar()->setPrefersLargeTitles(listNav_->navigationBar()->prefersLargeTitles());
        addChildViewController(mailboxColumnNav_);
        view()->insertSubviewAtIndex(mailboxColumnNav_->view(), 0);
        mailboxColumnNav_->didMoveToParentViewController(this);
    } else if (n < 2 && mailboxColumnNav_) {
        // Copied before the column is emptied, since the controllers go back under the list's
        // stack below: [M] and [A, B] become [M, A, B].
        auto mailbox = mailboxColumnNav_->viewControllers();
        mailboxColumnNav_->willMoveToParentViewController(nullptr);
        mailboxColumnNav_->setViewControllers({});
        mailboxColumnNav_->view()->removeFromSuperview();
        mailboxColumnNav_->removeFromParentViewController();
        mailboxColumnNav_.reset();
        if (listNav_) {
            auto stack = listNav_->viewControllers();
            stack.insert(stack.begin(), mailbox.begin(), mailbox.end());
            listNav_->setViewControllers(stack);
        }
    }
    visibleColumns_ = n;
    updating_ = false;
}

void TVMultiColumnViewController::layoutColumns_() {
    if (!isViewLoaded()) return;
    TVRect b = view()->bounds();
    if (mailboxColumnNav_ && listNav_) {
        // The mailbox column gets its own width and the list takes what is left. Widths {200, 320}
        // in a pane 600 wide give 200 and 400.
        double lead = columnWidths_.empty() ? b.width() / 2 : std::min(columnWidths_.front(), b.width());
        mailboxColumnNav_->view()->setFrame(TVRect(0, 0, lead, b.height()));
        listNav_->view()->setFrame(TVRect(lead, 0, b.width() - lead, b.height()));
    } else if (listNav_) {
        listNav_->view()->setFrame(b);
    }
}

void TVMultiColumnViewController::showContentViewControllerAnimated(const TVViewControllerPtr& vc, bool animated) {
    if (!listNav_ || !vc) return;
    // With the mailbox list in its own column the list's stack holds only content, so it is
    // replaced; with one column a push keeps the way back.
    if (mailboxColumnNav_) listNav_->setViewControllersAnimated({vc}, animated);
    else listNav_->pushViewControllerAnimated(vc, animated);
}

} // namespace tessel::tv
