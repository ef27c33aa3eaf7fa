// Recording subclasses shared by the core test files.
#pragma once

#include "platform/touchviews/tv_view_controller.h"

#include <string>
#include <utility>
#include <vector>

namespace tvtest {

using namespace tessel::tv;

// Every callback appends "<name>.<callback>" to one shared log.
struct Journal {
    std::vector<std::string> lines;
    void add(const std::string& s) { lines.push_back(s); }
    std::vector<std::string> take() { return std::exchange(lines, {}); }
};

class RecordingController : public TVViewController {
public:
    RecordingController(std::string name, Journal& j) : name_(std::move(name)), j_(j) {}
    std::string className() const override { return "RecordingController"; }
    void viewDidLoad() override { j_.add(name_ + ".viewDidLoad"); }
    void viewWillAppear(bool) override { j_.add(name_ + ".viewWillAppear"); }
    void viewDidAppear(bool) override { j_.add(name_ + ".viewDidAppear"); }
    void viewWillDisappear(bool) override { j_.add(name_ + ".viewWillDisappear"); }
    void viewDidDisappear(bool) override { j_.add(name_ + ".viewDidDisappear"); }
    void willMoveToParentViewController(TVViewController* p) override {
        j_.add(name_ + ".willMoveToParent(" + (p ? "parent" : "nil") + ")");
    }
    void didMoveToParentViewController(TVViewController* p) override {
        j_.add(name_ + ".didMoveToParent(" + (p ? "parent" : "nil") + ")");
    }
    void viewWillLayoutSubviews() override { if (logLayout) j_.add(name_ + ".viewWillLayoutSubviews"); }
    void viewDidLayoutSubviews() override { if (logLayout) j_.add(name_ + ".viewDidLayoutSubviews"); }
    void traitCollectionDidChange(const TVTraitCollection* previous) override {
        if (!logTraits) return;
        j_.add(name_ + ".traitCollectionDidChange(" + (previous ? sizeName(previous->horizontalSizeClass) : "nil") +
               "->" + sizeName(traitCollection().horizontalSizeClass) + ")");
    }
    void willTransitionToTraitCollectionWithTransitionCoordinator(const TVTraitCollection& t,
                                                                  TVViewControllerTransitionCoordinator& c) override {
        if (logTraits) j_.add(name_ + ".willTransitionTo(" + sizeName(t.horizontalSizeClass) + ")");
        TVViewController::willTransitionToTraitCollectionWithTransitionCoordinator(t, c);
    }
    static std::string sizeName(TVUserInterfaceSizeClass c) {
        return c == TVUserInterfaceSizeClass::Compact ? "compact" : c == TVUserInterfaceSizeClass::Regular ? "regular" : "unspecified";
    }
    bool logLayout = false;
    bool logTraits = false;

private:
    std::string name_;
    Journal& j_;
};

} // namespace tvtest
