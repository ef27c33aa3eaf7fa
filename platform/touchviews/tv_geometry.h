// Points, sizes, rectangles and insets in points, as doubles.
#pragma once

#include <string>

namespace tessel::tv {

struct TVPoint {
    double x = 0, y = 0;
    bool operator==(const TVPoint&) const = default;
};

struct TVSize {
    double width = 0, height = 0;
    bool operator==(const TVSize&) const = default;
};

struct TVRect {
    TVPoint origin;
    TVSize size;

    TVRect() = default;
    TVRect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    TVRect(TVPoint o, TVSize s) : origin(o), size(s) {}
    bool operator==(const TVRect&) const = default;

    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double midX() const;
    double midY() const;
    double width() const { return size.width; }
    double height() const { return size.height; }
    bool isEmpty() const; // zero or negative width or height
    // Half-open: a point on the right or bottom edge is outside.
    bool containsPoint(TVPoint p) const;
    bool intersects(const TVRect& other) const;
    TVRect intersection(const TVRect& other) const; // empty zero rect when apart
    TVRect offsetBy(double dx, double dy) const;
    TVRect insetBy(double dx, double dy) const;
};

struct TVEdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const TVEdgeInsets&) const = default;
};

inline const TVRect TVRectZero{};
TVRect TVEdgeInsetsInsetRect(const TVRect& r, const TVEdgeInsets& insets);

// "{{x, y}, {w, h}}" with numbers printed as short as they round-trip.
std::string describe(const TVRect& r);
std::string describe(TVPoint p);
std::string describe(TVSize s);
// A number as the dump and the SVG print it: integral values without a
// fraction, others with up to three decimals.
std::string formatNumber(double v);

} // namespace tessel::tv
