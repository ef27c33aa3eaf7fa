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
    if (o.preferredContentSizeCategory) t.preferredContentSizeCategory = o.preferredContentSizeCategory;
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
    if (o.preferredContentSizeCategory && o.preferredContentSizeCategory != preferredContentSizeCategory) return false;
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
           "; vertical: " + sizeClassName(verticalSizeClass) + "; idiom: " + idiom + "; content size: " +
           (preferredContentSizeCategory ? TVContentSizeCategoryName(*preferredContentSizeCategory) : "unspecified") + ">";
}

std::size_t TVTraitCollection::hash() const {
    std::size_t h = std::hash<int>()(static_cast<int>(horizontalSizeClass));
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<int>()(static_cast<int>(verticalSizeClass)));
    mix(std::hash<int>()(static_cast<int>(userInterfaceIdiom)));
    mix(std::hash<int>()(static_cast<int>(layoutDirection)));
    mix(std::hash<double>()(displayScale));
    mix(preferredContentSizeCategory ? std::hash<int>()(static_cast<int>(*preferredContentSizeCategory)) + 1 : 0);
    return h;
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
