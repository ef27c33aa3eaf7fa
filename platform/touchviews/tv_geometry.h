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

// A layer's 3-D transform, row vectors as the layer model has them: a point
// (x, y, z, 1) times the matrix. m[2][3] (m34) below zero gives perspective.
struct TVTransform3D {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    bool operator==(const TVTransform3D&) const = default;
    bool isIdentity() const { return *this == TVTransform3D{}; }
    static TVTransform3D identity() { return {}; }
    static TVTransform3D makeScale(double sx, double sy, double sz = 1);
    static TVTransform3D makeTranslation(double tx, double ty, double tz = 0);
    // About the axis (x, y, z), `angle` radians.
    static TVTransform3D makeRotation(double angle, double x, double y, double z);
    // This transform, then `other`.
    TVTransform3D concat(const TVTransform3D& other) const;
    // Where the point (x, y) of the layer's plane lands, perspective divided.
    TVPoint apply(TVPoint p) const;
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
