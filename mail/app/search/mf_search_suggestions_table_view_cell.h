// The row of one suggestion in the suggestions list: the category's glyph at
// the leading edge, the title and, when there is one, a subtitle under it.
// The vertical layout hangs on baselines whose distances scale with the
// user's text size; the cell follows text-size changes while it exists.
// TouchViews has no constraint engine: the cell keeps its constraints as
// named constants with an active flag and solves them in its layout pass.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_atom_suggestion.h"
#include "platform/touchviews/tv_attributed_string.h"
#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

// One relation of the cell's layout: which one, its constant, and whether
// it takes part.
struct MFSearchSuggestionsCellConstraint {
    std::string name;
    double constant = 0;
    bool active = false;
};
using MFSearchSuggestionsCellConstraintRef = std::shared_ptr<MFSearchSuggestionsCellConstraint>;
using MFSearchSuggestionsCellConstraints = std::vector<MFSearchSuggestionsCellConstraintRef>;

class MFSearchSuggestionsTableViewCell : public tv::TVTableViewCell {
public:
    MFSearchSuggestionsTableViewCell(tv::TVTableViewCellStyle style, std::string reuseIdentifier);
    ~MFSearchSuggestionsTableViewCell() override;
    std::string className() const override { return "MFSearchSuggestionsTableViewCell"; }

    const MFSearchAtomSuggestionRef& suggestion() const { return suggestion_; }
    // Only a different object changes the cell.
    void setSuggestion(const MFSearchAtomSuggestionRef& suggestion);
    // Chooses the title-only or the subtitle layout by the subtitle's text.
    void updateConstraints();
    void setNeedsUpdateConstraints();
    bool needsUpdateConstraints() const { return needsUpdateConstraints_; }
    // The observer of text-size changes.
    void _preferredContentSizeCategoryDidChange();

    // The text attributes of a label in that font.
    static tv::TVTextAttributes _defaultLabelAttributesWithFont(const tv::TVFont& font);
    // Fonts and baseline distances, from the shared font-metric cache.
    static tv::TVFont _titleFont();
    static tv::TVFont _subtitleFont();
    double singleLineTitleBaseline() const;
    double singleLineBottomBaseline() const;
    double twoLineTitleBaseline() const;
    double twoLineInterLabelBaseline() const;
    double twoLineBottomBaseline() const;

    const tv::TVImageViewPtr& glyphView() const { return glyph_; }
    const tv::TVLabelPtr& titleLabel() const { return title_; }
    const tv::TVLabelPtr& subtitleLabel() const { return subtitle_; }
    // The texts as set, with their attributes; empty when none.
    const tv::TVAttributedString& titleAttributedText() const { return titleText_; }
    const tv::TVAttributedString& subtitleAttributedText() const { return subtitleText_; }

    const MFSearchSuggestionsCellConstraints& defaultConstraints() const { return defaultConstraints_; }
    const MFSearchSuggestionsCellConstraints& titleOnlyConstraints() const { return titleOnlyConstraints_; }
    const MFSearchSuggestionsCellConstraints& subtitleConstraints() const { return subtitleConstraints_; }
    const MFSearchSuggestionsCellConstraintRef& glyphVerticalConstraint() const { return glyphVertical_; }
    const MFSearchSuggestionsCellConstraintRef& singleLineTitleBaselineConstraint() const { return singleLineTitleBaseline_; }
    const MFSearchSuggestionsCellConstraintRef& singleLineBottomBaselineConstraint() const { return singleLineBottomBaseline_; }
    const MFSearchSuggestionsCellConstraintRef& titleBaselineConstraint() const { return titleBaseline_; }
    const MFSearchSuggestionsCellConstraintRef& interLabelBaselineConstraint() const { return interLabelBaseline_; }
    const MFSearchSuggestionsCellConstraintRef& subtitleBaselineConstraint() const { return subtitleBaseline_; }

    // The least content height the active constraints allow at the content
    // view's width (the row's automatic height).
    double minimumContentHeight() const;
    // Where the title's first baseline sits in the content view.
    double titleFirstBaseline() const;
    tv::TVSize sizeThatFits(tv::TVSize size) const override;
    void layoutSubviews() override;

private:
    struct Solved {
        tv::TVRect glyph, title, subtitle;
        double minimumHeight = 0;
        double titleFirstBaseline = 0;
    };
    Solved solve_(double contentWidth, const tv::TVEdgeInsets& margins) const;
    void applyLineRules_();
    void rereadDistances_();
    double onePixel_() const;

    MFSearchAtomSuggestionRef suggestion_;
    tv::TVImageViewPtr glyph_;
    tv::TVLabelPtr title_, subtitle_;
    tv::TVAttributedString titleText_, subtitleText_;
    MFSearchSuggestionsCellConstraints defaultConstraints_, titleOnlyConstraints_, subtitleConstraints_;
    MFSearchSuggestionsCellConstraintRef glyphVertical_;
    MFSearchSuggestionsCellConstraintRef singleLineTitleBaseline_, singleLineBottomBaseline_;
    MFSearchSuggestionsCellConstraintRef titleBaseline_, interLabelBaseline_, subtitleBaseline_;
    // The five horizontal constants of the default set.
    MFSearchSuggestionsCellConstraintRef glyphCenterX_, titleLeading_;
    bool needsUpdateConstraints_ = true;
};

} // namespace tessel::quillon
