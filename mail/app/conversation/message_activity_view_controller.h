// The share sheet of an attachment: the platform's, without its own
// save-to-photos (the application supplies its own).
#pragma once

#include "platform/touchviews/tv_activity.h"

namespace tessel::quillon {

class MessageActivityViewController : public tv::TVActivityViewController {
public:
    MessageActivityViewController(tv::TVActivityItems items, std::vector<tv::TVActivityPtr> applicationActivities);
    std::string className() const override { return "MessageActivityViewController"; }
    bool sourceIsManaged() const { return sourceIsManaged_; }
    void setSourceIsManaged(bool m) { sourceIsManaged_ = m; }

private:
    bool sourceIsManaged_ = false;
};

} // namespace tessel::quillon
