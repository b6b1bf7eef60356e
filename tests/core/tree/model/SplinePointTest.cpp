// A curve point is the sum over every control point of its basis function (Cox-de Boor) times the
// point, exactly: the evaluation that looks only at the few functions not zero at T, each lower
// degree once, gives that sum's value, for the knot vectors of depth smoothing (clamped cubics,
// and the higher degrees of fewer than four points) and for any other.
#include "core/tree/Splinelib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
// The textbook sum, in ascending order over every control point.
SplinePoint SumOverEveryPoint(const BSpline &s, float T)
{
    SplinePoint point;
    if (s.ControlPointCount < 1)
        return point;
    if (T >= 1.0f)
        return s.ControlPoints.back();
    for (int i = 0; i < s.ControlPointCount; ++i) {
        const float b = s.Basis(i, s.Degree(), T);
        point.X += b * s.ControlPoints[size_t(i)].X;
        point.Y += b * s.ControlPoints[size_t(i)].Y;
    }
    return point;
}

// Parameters on a grid, at every knot and at the floats right beside each.
std::vector<float> Parameters(const BSpline &s)
{
    std::vector<float> ts;
    for (int k = 0; k <= 400; ++k)
        ts.push_back(float(k) / 400.0f);
    for (float knot : s.Knots)
        for (float t : {std::nextafter(knot, -1.0f), knot, std::nextafter(knot, 2.0f)})
            if (t >= 0.0f && t <= 1.0f)
                ts.push_back(t);
    return ts;
}

void ExpectSameEverywhere(const BSpline &s, const std::string &what)
{
    for (float t : Parameters(s)) {
        const SplinePoint expected = SumOverEveryPoint(s, t), got = s.PointAt(t);
        ASSERT_EQ(got.X, expected.X) << what << ", t " << t;
        ASSERT_EQ(got.Y, expected.Y) << what << ", t " << t;
    }
}
} // namespace

TEST(SplinePoint, ClampedCubicsOfEveryLength)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    for (int n = 1; n <= 60; ++n) {
        BSpline s;
        s.SetControlPointCount(n);
        for (SplinePoint &p : s.ControlPoints)
            p = {value(rng), value(rng)};
        s.BuildKnots();
        ExpectSameEverywhere(s, std::to_string(n) + " points");
    }
}

TEST(SplinePoint, OtherKnotVectorsAndDegrees)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-5.0f, 5.0f), unit(0.0f, 1.0f);
    // Degrees from 0 to beyond the tabulated ones, with repeated and uneven knots.
    for (int degree = 0; degree <= 10; ++degree)
        for (int n : {1, 2, 7}) {
            BSpline s;
            s.SetControlPointCount(n);
            for (SplinePoint &p : s.ControlPoints)
                p = {value(rng), value(rng)};
            s.SetKnotCount(n + degree + 1);
            for (float &k : s.Knots)
                k = rng() % 3 == 0 ? 0.5f : unit(rng);
            std::sort(s.Knots.begin(), s.Knots.end());
            ExpectSameEverywhere(s,
                                 "degree " + std::to_string(degree) + ", " + std::to_string(n) + " points");
        }
}
