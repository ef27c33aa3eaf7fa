// What the browser's containers ask of the message list, the conversation
// view and the mailbox list, in one place, so the split view and the
// navigation controllers need not know those classes' headers. Internal to
// the shell.
#pragma once

#include "platform/touchviews/tv_collection_view.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_split_view_controller.h"
#include "platform/touchviews/tv_table_view.h"
#include "platform/touchviews/tv_view_controller.h"

#include <memory>
#include <string>

namespace tessel::quillon::browser {

// Conversation view.
bool isConversationView(const tv::TVViewController* vc);
bool conversationHasReferenceMessage(const tv::TVViewController& conversation);
bool conversationIsDisplayingSingleMessage(const tv::TVViewController& conversation);
std::shared_ptr<tv::TVCollectionView> conversationCollectionView(const tv::TVViewController& conversation);
// Items in the first section of its collection view.
long conversationFirstSectionItemCount(const tv::TVViewController& conversation);
void conversationPrepareForResizing(tv::TVViewController& conversation);
void conversationBeginResizing(tv::TVViewController& conversation);
void conversationEndResizing(tv::TVViewController& conversation);
// The conversation's own push and pop animation, marked as a pop when `back`
// (none when there is none; `interactive` tells whether that pop follows the
// user's finger), and the drag that drives it then.
std::shared_ptr<tv::TVViewControllerAnimatedTransitioning> conversationAnimationController(
    tv::TVViewController& conversation, bool back, bool* interactive);
std::shared_ptr<tv::TVViewControllerInteractiveTransitioning> conversationInteractionController(
    const std::shared_ptr<tv::TVViewControllerAnimatedTransitioning>& animation);
tv::TVEdgeInsets readableContentMargins(double width, tv::TVEdgeInsets minMargins, tv::TVEdgeInsets safeArea);

// Message list.
bool isMessageList(const tv::TVViewController* vc);
// True unless the list is searching.
bool messageListAllowsBackNavigation(const tv::TVViewController& list, const tv::TVSplitViewController& svc);
void messageListSelectInitialMessageASAP(tv::TVViewController& list);
void messageListCancelEditMode(tv::TVViewController& list);
void messageListSetScrollsToTop(tv::TVViewController& list, bool scrollsToTop);

// Mailbox list.
bool isMailboxList(const tv::TVViewController* vc);
// The application's mailbox list, or null.
tv::TVViewControllerPtr appMailboxPicker();
bool mailboxListIsEditing(const tv::TVViewController& picker);
void mailboxListEndEditing(tv::TVViewController& picker);
void mailboxListSetNumVisibleColumns(tv::TVViewController& picker, unsigned columns);

// The move-messages stack view of the card stack.
bool isTransferStackView(const tv::TVViewController* vc);

} // namespace tessel::quillon::browser
