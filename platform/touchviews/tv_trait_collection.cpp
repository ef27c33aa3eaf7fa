#include "platform/touchviews/tv_trait_collection.h"

namespace tessel::tv {

TVTraitCollection TVTraitCollection::traitCollectionWithHorizontalSizeClass(TVUserInterfaceSizeClass c) {
    TVTraitCollection t;
    t.horizontalSizeClass = c;
    return t;
}

TVTraitCollection TVTraitCollection::traitCollectionWithVerticalSizeClass(TVUserInterfaceSizeClass c) {
    TVTraitCollection t;
    t.verticalSizeClass = c;
    return t;
}

TVTraitCollection TVTraitCollection::traitCollectionWithUserInterfaceIdiom(TVUserInterfaceIdiom i) {
    TVTraitCollection t;
    t.userInterfaceIdiom = i;
    return t;
}

TVTraitCollection TVTraitCollection::traitCollectionWithTraitsFromCollections(const TVTraitCollection& base,
                                                                              const TVTraitCollection& o) {
    TVTraitCollection t = base;
    if (o.horizontalSizeClass != TVUserInterfaceSizeClass::Unspecified) t.horizontalSizeClass = o.horizontalSizeClass;
    if (o.verticalSizeClass != TVUserInterfaceSizeClass::Unspecified) t.verticalSizeClass = o.verticalSizeClass;
    if (o.userInterfaceIdiom != TVUserInterfaceIdiom::Unspecified) t.userInterfaceIdiom = o.userInterfaceIdiom;
    if (o.layoutDirection != TVUserInterfaceLayoutDirection::LeftToRight) t.layoutDirection = o.layoutDirection;
    if (o.displayScale != 0) t.displayScale = o.displayScale;
    return t;
}

bool TVTraitCollection::containsTraitsInCollection(const TVTraitCollection& o) const {
    if (o.horizontalSizeClass != TVUserInterfaceSizeClass::Unspecified && o.horizontalSizeClass != horizontalSizeClass)
        return false;
    if (o.verticalSizeClass != TVUserInterfaceSizeClass::Unspecified && o.verticalSizeClass != verticalSizeClass)
        return false;
    if (o.userInterfaceIdiom != TVUserInterfaceIdiom::Unspecified && o.userInterfaceIdiom != userInterfaceIdiom)
        return false;
    if (o.displayScale != 0 && o.displayScale != displayScale) return false;
    return true;
}

static const char* sizeClassName(TVUserInterfaceSizeClass c) {
    switch (c) {
    case TVUserInterfaceSizeClass::Compact: return "compact";
    case TVUserInterfaceSizeClass::Regular: return "regular";
    default: return "unspecified";
    }
}

std::string TVTraitCollection::description() const {
    std::string idiom = userInterfaceIdiom == TVUserInterfaceIdiom::Phone ? "phone"
                        : userInterfaceIdiom == TVUserInterfaceIdiom::Pad ? "pad"
                                                                          : "unspecified";
    return std::string("<TVTraitCollection; horizontal: ") + sizeClassName(horizontalSizeClass) +
           "; vertical: " + sizeClassName(verticalSizeClass) + "; idiom: " + idiom + ">";
}

bool TVViewControllerTransitionCoordinator::animateAlongsideTransition(Block animation, Block completion) {
    if (animation) animation(*this);
    if (completion) completions_.push_back(std::move(completion));
    return true;
}

void TVViewControllerTransitionCoordinator::finish() {
    auto blocks = std::move(completions_);
    completions_.clear();
    for (auto& b : blocks) b(*this);
}

} // namespace tessel::tv
