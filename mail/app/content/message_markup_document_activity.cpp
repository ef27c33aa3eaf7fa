/*
 * Supplies the localized title and the markup icon for the document markup activity; the markup
 * itself is not started here.
 */
#include "mail/app/content/message_markup_document_activity.h"

#include "mail/app/model/mf_strings.h"
#include "platform/composesheet/mf_camera_roll.h"

namespace tessel::quillon {

std::string MessageMarkupDocumentActivity::activityTitle() const { return MFLocalizedString("MARKUP_DOCUMENT"); }
tv::TVImagePtr MessageMarkupDocumentActivity::activityImage() const { return compose::MFMailMarkup::markupIcon(); }

} // namespace tessel::quillon
