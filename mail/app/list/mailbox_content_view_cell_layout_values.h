// The fonts, vertical metrics and colours of the message list's rows, one
// shared object per row variant: ordinary and conversation rows (default),
// search top hits, and messages of a conversation expanded in place. Every
// value is computed on first use and kept until the text size or the
// cells' vertical margins change; the object then posts
// "_MailboxContentViewCellLayoutValuesDidChange" with itself as object.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/touchviews/tv_font.h"
#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

inline constexpr const char* kMailboxContentViewCellLayoutValuesDidChange =
    "_MailboxContentViewCellLayoutValuesDidChange";

// Rows never get lower than this.
inline constexpr double kMailboxContentViewCellMinimumRowHeight = 44;

// Selection states of a row's background.
enum MailboxContentCellSelectionState : int64_t {
    kMailboxContentCellStateNormal = 0,
    kMailboxContentCellStateSelected = 1,
    kMailboxContentCellStateMultiSelected = 2,
};

// Where the date sits (the cell's layout).
enum MailboxContentCellDateAlignment : int64_t {
    kMailboxContentCellDateOnAddressBaseline = 0,
    kMailboxContentCellDateCenteredOnChevronBox = 1,
};

class MailboxContentViewCellLayoutValues {
public:
    virtual ~MailboxContentViewCellLayoutValues() = default;
    MailboxContentViewCellLayoutValues(const MailboxContentViewCellLayoutValues&) = delete;
    MailboxContentViewCellLayoutValues& operator=(const MailboxContentViewCellLayoutValues&) = delete;

    static MailboxContentViewCellLayoutValues& sharedDefaultInstance();
    static MailboxContentViewCellLayoutValues& sharedTopHitsInstance();
    static MailboxContentViewCellLayoutValues& sharedExpandedInstance();
    // Expanded, then default, then top hits.
    static void invalidateSharedInstances();

    tv::TVFont addressFont();
    tv::TVFont subjectFont();
    tv::TVFont summaryFont();
    tv::TVFont dateFont();
    tv::TVFont mailboxFont();
    tv::TVColor subjectColor();
    tv::TVColor summaryColor();
    virtual tv::TVColor backgroundColorForSelectedStateDisclosureEnabled(int64_t state, bool disclosureEnabled) = 0;

    double leading();
    double addressCapHeight();
    double topPadding();
    double bottomPadding();
    double addressAndSubjectHeight();
    virtual double defaultRowHeight() = 0;
    virtual double compactRowHeight();
    double heightWithNumberOfSummaryLines(int64_t lines);

    int64_t subjectNumberOfLines() const { return 1; }
    virtual bool isSubjectVisible() const = 0;
    virtual int64_t dateAlignment() const = 0;
    virtual int64_t linesOfSummaryForCompact(bool compact) = 0;

    void invalidate();
    void layoutMarginsDidChange(const tv::TVEdgeInsets& margins);
    double topMargin() const { return topMargin_; }
    double bottomMargin() const { return bottomMargin_; }

    // Rounding to the main screen's pixel grid.
    static double pixelRounded(double value);
    static double pixelCeiled(double value);
    // The user's text size is one of the large accessibility sizes.
    static bool largeTextEnabled();
    // The user's number of summary lines (0 to 5): the application's
    // setting, 2 without an application, or what a provider set here answers.
    static int64_t previewLines();
    static void setPreviewLinesProvider(std::function<int64_t()> provider);

protected:
    MailboxContentViewCellLayoutValues() = default;
    virtual tv::TVFont computeAddressFont() = 0;
    virtual tv::TVFont computeSubjectFont() = 0;
    virtual double computeTopPadding() = 0;
    // (summary body leading × k / 5) + margin, k 2 with large text, else 3.
    double summaryPaddingWithMargin(double margin);

    double defaultRowHeight_ = 0;
    double compactRowHeight_ = 0;

private:
    double bottomMargin_ = 0;
    double leading_ = 0;
    double bottomPadding_ = 0;
    double topMargin_ = 0;
    double topPadding_ = 0;
    double addressCapHeight_ = 0;
    std::optional<tv::TVFont> addressFont_, subjectFont_, summaryFont_, dateFont_, mailboxFont_;
    std::optional<tv::TVColor> subjectColor_, summaryColor_;
};

class DefaultMailboxContentViewCellLayoutValues : public MailboxContentViewCellLayoutValues {
public:
    tv::TVColor backgroundColorForSelectedStateDisclosureEnabled(int64_t state, bool disclosureEnabled) override;
    double defaultRowHeight() override;
    double compactRowHeight() override;
    bool isSubjectVisible() const override { return true; }
    int64_t dateAlignment() const override { return kMailboxContentCellDateCenteredOnChevronBox; }
    int64_t linesOfSummaryForCompact(bool compact) override { return compact ? 0 : previewLines(); }

protected:
    tv::TVFont computeAddressFont() override;
    tv::TVFont computeSubjectFont() override;
    double computeTopPadding() override { return summaryPaddingWithMargin(topMargin()); }
};

class TopHitsMailboxContentViewCellLayoutValues : public DefaultMailboxContentViewCellLayoutValues {
public:
    int64_t linesOfSummaryForCompact(bool) override { return 1; }
};

class ExpandedMailboxContentViewCellLayoutValues : public MailboxContentViewCellLayoutValues {
public:
    tv::TVColor backgroundColorForSelectedStateDisclosureEnabled(int64_t state, bool disclosureEnabled) override;
    double defaultRowHeight() override;
    bool isSubjectVisible() const override { return false; }
    int64_t dateAlignment() const override { return kMailboxContentCellDateOnAddressBaseline; }
    int64_t linesOfSummaryForCompact(bool compact) override;
    double _heightWithNumberOfSummaryLines(int64_t lines);

protected:
    tv::TVFont computeAddressFont() override;
    tv::TVFont computeSubjectFont() override;
    double computeTopPadding() override;
};

} // namespace tessel::quillon
