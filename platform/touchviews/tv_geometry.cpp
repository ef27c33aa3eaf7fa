/*
 * Value arithmetic on points, rectangles and 3-D transforms, with the number printing their
 * descriptions share. A rectangle may have a negative size: the edge accessors sort its sides, and
 * intersection works from those sorted edges, while isEmpty and containsPoint treat it as empty.
 * Transforms act on row vectors, so translation sits in the bottom row and a chain of concat calls
 * applies from left to right.
 */
#include "platform/touchviews/tv_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessel::tv {

double TVRect::minX() const { return std::min(origin.x, origin.x + size.width); }
double TVRect::minY() const { return std::min(origin.y, origin.y + size.height); }
double TVRect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double TVRect::maxY() const { return std::max(origin.y, origin.y + size.height); }
double TVRect::midX() const { return origin.x + size.width / 2; }
double TVRect::midY() const { return origin.y + size.height / 2; }
// The negated comparisons make a NaN side count as empty too.
bool TVRect::isEmpty() const { return !(size.width > 0) || !(size.height > 0); }

bool TVRect::containsPoint(TVPoint p) const {
    return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool TVRect::intersects(const TVRect& o) const { return !intersection(o).isEmpty(); }

TVRect TVRect::intersection(const TVRect& o) const {
    double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // Rectangles that merely touch share no area: {0, 0, 10, 10} and {10, 0, 5, 5} give x0 = x1 =
    // 10 and so the zero rectangle.
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

TVRect TVRect::offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }

TVRect TVRect::insetBy(double dx, double dy) const {
    // Nothing is clamped: a width of 10 inset by 6 becomes -2, which isEmpty reports as empty.
    // Negative insets grow the rectangle.
    return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
}

TVRect TVEdgeInsetsInsetRect(const TVRect& r, const TVEdgeInsets& in) {
    return {r.origin.x + in.left, r.origin.y + in.top, r.size.width - in.left - in.right,
            r.size.height - in.top - in.bottom};
}

std::string formatNumber(double v) {
    if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
    // Rounding comes before the test for a whole number, so that the test sees the printed value:
    // 2.9996 becomes 3 and prints as "3", while 0.25 prints as "0.250" and then loses its zero.
    double rounded = std::round(v * 1000) / 1000;
    if (rounded == 0) rounded = 0; // no "-0"
    char buf[64];
    if (rounded == std::floor(rounded) && std::fabs(rounded) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", rounded);
    } else {
        std::snprintf(buf, sizeof buf, "%.3f", rounded);
        std::string s(buf);
        while (!s.empty() && s.back() == '0') s.pop_back();
        return s;
    }
    return buf;
}

std::string describe(TVPoint p) { return "{" + formatNumber(p.x) + ", " + formatNumber(p.y) + "}"; }
std::string describe(TVSize s) { return "{" + formatNumber(s.width) + ", " + formatNumber(s.height) + "}"; }
std::string describe(const TVRect& r) { return "{" + describe(r.origin) + ", " + describe(r.size) + "}"; }

TVTransform3D TVTransform3D::makeScale(double sx, double sy, double sz) {
    TVTransform3D t;
    t.m[0][0] = sx, t.m[1][1] = sy, t.m[2][2] = sz;
    return t;
}

TVTransform3D TVTransform3D::makeTranslation(double tx, double ty, double tz) {
    TVTransform3D t;
    t.m[3][0] = tx, t.m[3][1] = ty, t.m[3][2] = tz;
    return t;
}

TVTransform3D TVTransform3D::makeRotation(double angle, double x, double y, double z) {
    const double len = std::sqrt(x * x + y * y + z * z);
    // An axis without length has no direction, so the result is the identity.
    if (!(len > 0)) return {};
    x /= len, y /= len, z /= len;
    const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    TVTransform3D t;
    // With row vectors a quarter turn about z takes (1, 0) to (0, 1): m[0][1] is then z * s = 1.
    t.m[0][0] = c + x * x * k, t.m[0][1] = x * y * k + z * s, t.m[0][2] = x * z * k - y * s;
    t.m[1][0] = x * y * k - z * s, t.m[1][1] = c + y * y * k, t.m[1][2] = y * z * k + x * s;
    t.m[2][0] = x * z * k + y * s, t.m[2][1] = y * z * k - x * s, t.m[2][2] = c + z * z * k;
    return t;
}

TVTransform3D TVTransform3D::concat(const TVTransform3D& o) const {
    TVTransform3D r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double v = 0;
            // This matrix stands on the left and so acts first: scaling by 2, then moving by 10,
            // takes x = 1 to 12.
            for (int k = 0; k < 4; ++k) v += m[i][k] * o.m[k][j];
            r.m[i][j] = v;
        }
    return r;
}

TVPoint TVTransform3D::apply(TVPoint p) const {
    const double x = p.x * m[0][0] + p.y * m[1][0] + m[3][0];
    const double y = p.x * m[0][1] + p.y * m[1][1] + m[3][1];
    // The point has z = 0, so row 2 drops out; perspective set in m[2][3] shows only after concat
    // has carried it into another row.
    const double w = p.x * m[0][3] + p.y * m[1][3] + m[3][3];
    // When w is almost zero the division would blow up, so the undivided position is returned.
    if (!(std::abs(w) > 1e-12)) return {x, y};
    return {x / w, y / w};
}

} // namespace tessel::tv
