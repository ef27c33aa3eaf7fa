// HomedeckUI's power-down screen: a full-screen view with a "slide to
// power off" track and a cancel button. It powers nothing down itself; it
// tells its delegate which the user chose. Main thread, like every
// TouchViews controller.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::homedeck {

class HDPowerDownViewController;

// What the screen reports. Both calls come on the main thread, at most one
// per showing.
class HDPowerDownViewDelegate {
public:
    virtual ~HDPowerDownViewDelegate() = default;
    virtual void powerDownViewRequestCancel(HDPowerDownViewController& view) = 0;
    virtual void powerDownViewRequestPowerDown(HDPowerDownViewController& view) = 0;
};

class HDPowerDownViewController : public tv::TVViewController {
public:
    std::string className() const override { return "HDPowerDownViewController"; }

    std::shared_ptr<HDPowerDownViewDelegate> powerDownDelegate() const { return delegate_.lock(); }
    void setPowerDownDelegate(std::weak_ptr<HDPowerDownViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // As the user's gestures: the slider pulled to its end, and a tap on
    // the cancel button. Each answers false (nothing reported) when the
    // screen is not shown or has already reported its choice.
    bool slideToPowerDown();
    bool tapCancel();
    bool hasReported() const { return reported_; }

    tv::TVButtonPtr sliderButton() const { return slider_; }
    tv::TVButtonPtr cancelButton() const { return cancel_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

private:
    bool report_(bool powerDown);

    std::weak_ptr<HDPowerDownViewDelegate> delegate_;
    tv::TVButtonPtr slider_;
    tv::TVButtonPtr cancel_;
    bool reported_ = false;
};
using HDPowerDownViewControllerPtr = std::shared_ptr<HDPowerDownViewController>;

// The platform's factory of the power-down screen.
class HDPowerDownViewControllerFactory {
public:
    static HDPowerDownViewControllerPtr newPowerDownViewController();
};

} // namespace tessel::homedeck
