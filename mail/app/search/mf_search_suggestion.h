// The base of every search suggestion: what the suggestions list shows while
// the user types, grouped by category. Suggestions are made on the
// suggestion operations' threads and handed to the main thread, where the
// list and the search bar's tokens keep them.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "mail/app/list/mf_search_term.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

class MFSearchSuggestion;
class MFSearchSuggestionCategory;
using MFSearchSuggestionRef = std::shared_ptr<MFSearchSuggestion>;
using MFSearchSuggestionCategoryRef = std::shared_ptr<MFSearchSuggestionCategory>;

// A missing scope or index, a component not given: the largest signed
// 64-bit number.
inline constexpr int64_t kMFSearchNotFound = std::numeric_limits<int64_t>::max();

// Told by a suggestion whose content changed or disappeared after it was
// delivered (top hits) to the suggestions list.
class MFSearchSuggestionDelegate {
public:
    virtual ~MFSearchSuggestionDelegate() = default;
    virtual void shouldReloadSearchSuggestion(const MFSearchSuggestionRef& suggestion) = 0;
    virtual void didRemoveSearchSuggestion(const MFSearchSuggestionRef& suggestion) = 0;
};

class MFSearchSuggestion : public std::enable_shared_from_this<MFSearchSuggestion> {
public:
    virtual ~MFSearchSuggestion() = default;

    // Every concrete class supplies its category.
    virtual MFSearchSuggestionCategoryRef category() const = 0;
    // None by default.
    virtual mail::MFMessageCriterionRef criterion() const { return nullptr; }
    virtual bool supportsRanking() const { return false; }
    virtual bool exactMatch() const { return false; }
    // The smallest positive normal double by default.
    virtual double ranking() const { return std::numeric_limits<double>::min(); }

    std::shared_ptr<MFSearchSuggestionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFSearchSuggestionDelegate>& delegate) { delegate_ = delegate; }

    // Secure coding: each concrete class names its coding class (its
    // decoder) and writes its own keys; the archive helpers live in
    // mf_search_suggestion_coding.h.
    static bool supportsSecureCoding() { return true; }
    virtual const gnd::GndCodingClass& codingClass() const = 0;
    virtual void encodeWithCoder(prim::Dictionary& coder) const = 0;

    // Identity unless a class says otherwise (time periods compare by range).
    virtual bool isEqual(const MFSearchSuggestion& other) const { return this == &other; }
    virtual size_t hash() const { return std::hash<const void*>()(this); }

    // "<class: address> category display name".
    virtual std::string description() const;
    // The class name the descriptions and logs show.
    virtual const char* className() const = 0;

protected:
    MFSearchSuggestion() = default;

private:
    std::weak_ptr<MFSearchSuggestionDelegate> delegate_;
};

} // namespace tessel::quillon
