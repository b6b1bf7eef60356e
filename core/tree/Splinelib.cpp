#include "core/tree/Splinelib.h"

#include <algorithm>
#include <cmath>

namespace
{
// Degrees up to this are evaluated from a table of the lower degrees (BuildKnots gives degree 3,
// or up to 6 for fewer than four control points).
constexpr int MaxTabulatedDegree = 8;
} // namespace

BSpline::BSpline() = default;

BSpline::~BSpline() = default;

void BSpline::SetControlPointCount(int Count)
{
    ControlPointCount = std::max(Count, 0);
    ControlPoints.assign(static_cast<size_t>(ControlPointCount), SplinePoint{});
}

void BSpline::SetKnotCount(int Count)
{
    KnotCount = std::max(Count, 0);
    Knots.assign(static_cast<size_t>(KnotCount), 0.0f);
}

void BSpline::BuildKnots()
{
    const int n = ControlPointCount;
    SetKnotCount(std::max(n + 4, 8));
    const int m = KnotCount;
    for (int j = 0; j < 4; ++j) {
        Knots[j] = 0.0f;
        Knots[m - 1 - j] = 1.0f;
    }
    for (int j = 4; j <= m - 5; ++j)
        Knots[j] = static_cast<float>(j - 3) / static_cast<float>(n - 3);
}

float BSpline::Basis(int I, int K, float T) const
{
    if (I < 0 || K < 0 || I + K + 1 >= KnotCount)
        return 0.0f;
    const float *k = Knots.data();
    if (K == 0)
        return k[I] <= T && T < k[I + 1] ? 1.0f : 0.0f;
    float value = 0.0f;
    const float left = k[I + K] - k[I];
    if (left != 0.0f)
        value += (T - k[I]) / left * Basis(I, K - 1, T);
    const float right = k[I + K + 1] - k[I + 1];
    if (right != 0.0f)
        value += (k[I + K + 1] - T) / right * Basis(I + 1, K - 1, T);
    return value;
}

SplinePoint BSpline::PointAt(float T) const
{
    SplinePoint point;
    const int n = ControlPointCount, p = Degree();
    if (n < 1)
        return point;
    if (T >= 1.0f)
        return ControlPoints[n - 1];
    if (p < 0)
        return point;
    // The knot span k with knot k <= T < knot k + 1: only basis functions k - p .. k are non-zero
    // there. Summing just those, in ascending order, gives the same value as the sum over every
    // control point, whose other terms are exact zeros.
    int lo = 0, hi = KnotCount; // first knot above T
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (Knots[mid] <= T)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int k = lo - 1;
    if (k < 0 || k >= KnotCount - 1)
        return point;
    const int from = std::max(k - p, 0), to = std::min(k, n - 1);
    if (p > MaxTabulatedDegree) {
        for (int i = from; i <= to; ++i) {
            const float b = Basis(i, p, T);
            point.X += b * ControlPoints[i].X;
            point.Y += b * ControlPoints[i].Y;
        }
        return point;
    }
    // The basis functions from degree 0 up, each evaluated once: the recursion evaluates most of
    // the lower ones several times over (15 calls per cubic function, against 22 evaluations for
    // all four), with the very same operations. Degree d needs indices from .. to + p - d.
    const float *knot = Knots.data();
    float table[2 * MaxTabulatedDegree + 2];
    int width = to + p - from + 1;
    for (int j = 0; j < width; ++j) {
        const int i = from + j;
        table[j] = i + 1 >= KnotCount ? 0.0f : knot[i] <= T && T < knot[i + 1] ? 1.0f : 0.0f;
    }
    for (int d = 1; d <= p; ++d) {
        --width;
        for (int j = 0; j < width; ++j) {
            const int i = from + j;
            if (i + d + 1 >= KnotCount) {
                table[j] = 0.0f;
                continue;
            }
            float value = 0.0f;
            const float left = knot[i + d] - knot[i];
            if (left != 0.0f)
                value += (T - knot[i]) / left * table[j];
            const float right = knot[i + d + 1] - knot[i + 1];
            if (right != 0.0f)
                value += (knot[i + d + 1] - T) / right * table[j + 1];
            table[j] = value;
        }
    }
    for (int i = from; i <= to; ++i) {
        const float b = table[i - from];
        point.X += b * ControlPoints[i].X;
        point.Y += b * ControlPoints[i].Y;
    }
    return point;
}

float BSpline::YForX(float X) const
{
    double t = 0.5, step = 0.25;
    SplinePoint point;
    do {
        point = PointAt(static_cast<float>(t));
        if (std::fabs(point.X - X) < 0.001f)
            break;
        if (point.X > X)
            t -= step;
        else
            t += step;
        step /= 2.0;
    } while (step != 0.0);
    return point.Y;
}
