// Traits: size classes, idiom and scale, and the environment protocol.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/touchviews/tv_font.h"

namespace tessel::tv {

enum class TVUserInterfaceSizeClass { Unspecified = 0, Compact = 1, Regular = 2 };
enum class TVUserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };
enum class TVUserInterfaceLayoutDirection { LeftToRight = 0, RightToLeft = 1 };

// An immutable value; an unspecified field of a trait collection given to
// `traitCollectionWithTraitsFromCollections` takes the others' value.
class TVTraitCollection {
public:
    TVUserInterfaceSizeClass horizontalSizeClass = TVUserInterfaceSizeClass::Unspecified;
    TVUserInterfaceSizeClass verticalSizeClass = TVUserInterfaceSizeClass::Unspecified;
    TVUserInterfaceIdiom userInterfaceIdiom = TVUserInterfaceIdiom::Unspecified;
    TVUserInterfaceLayoutDirection layoutDirection = TVUserInterfaceLayoutDirection::LeftToRight;
    double displayScale = 0; // 0: unspecified
    // None: unspecified. The screen's traits carry the user's text size.
    std::optional<TVContentSizeCategory> preferredContentSizeCategory;

    static TVTraitCollection traitCollectionWithHorizontalSizeClass(TVUserInterfaceSizeClass c);
    static TVTraitCollection traitCollectionWithVerticalSizeClass(TVUserInterfaceSizeClass c);
    static TVTraitCollection traitCollectionWithUserInterfaceIdiom(TVUserInterfaceIdiom i);
    // `overrides`' specified fields win over `base`'s.
    static TVTraitCollection traitCollectionWithTraitsFromCollections(const TVTraitCollection& base,
                                                                      const TVTraitCollection& overrides);
    // Whether every specified field of `other` has the same value here.
    bool containsTraitsInCollection(const TVTraitCollection& other) const;
    bool operator==(const TVTraitCollection&) const = default;
    std::string description() const;
    // Equal collections hash alike.
    std::size_t hash() const;
};

// Objects whose traits follow their container (views, view controllers).
class TVTraitEnvironment {
public:
    virtual ~TVTraitEnvironment() = default;
    virtual TVTraitCollection traitCollection() const = 0;
    // Sent after the effective traits changed; `previous` is what they were.
    virtual void traitCollectionDidChange(const TVTraitCollection* previous) { (void)previous; }
};

// Handed to size and trait transitions. There is no animation: blocks run
// at once, alongside first, completion after.
class TVViewControllerTransitionCoordinator {
public:
    using Block = std::function<void(TVViewControllerTransitionCoordinator&)>;
    bool animateAlongsideTransition(Block animation, Block completion);
    bool isAnimated() const { return animated_; }
    bool isCancelled() const { return false; }
    double transitionDuration() const { return animated_ ? 0.3 : 0; }

    explicit TVViewControllerTransitionCoordinator(bool animated = false) : animated_(animated) {}
    // Runs the queued completion blocks; the toolkit calls it when the
    // transition has been applied.
    void finish();

private:
    bool animated_;
    std::vector<Block> completions_;
};

} // namespace tessel::tv
