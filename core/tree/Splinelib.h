#pragma once
// A small B-spline curve of (x, y) control points over a knot vector, used to smooth node depths
// against path length. With the knots of BuildKnots it is a clamped uniform cubic.
#include <vector>

struct SplinePoint {
    float X = 0.0f;
    float Y = 0.0f;
};

class BSpline
{
public:
    BSpline();
    ~BSpline();
    BSpline(const BSpline &) = delete;
    BSpline &operator=(const BSpline &) = delete;

    // Count points (or knots), all (0, 0); a negative count gives none.
    void SetControlPointCount(int Count);
    void SetKnotCount(int Count);
    // m := max(n + 4, 8): four knots 0, uniform inner knots, four knots 1 (allocated here).
    void BuildKnots();
    // Cox-de Boor basis function I of degree K at T; 0 for an index outside the knot vector.
    float Basis(int I, int K, float T) const;
    // The curve point at T: the last control point for T >= 1. Only the degree + 1 basis functions
    // that can be non-zero at T are evaluated, each lower-degree function once, so a point costs
    // O(log n), not O(n), and gives the value of the sum over every control point bit for bit.
    SplinePoint PointAt(float T) const;
    // The y of the curve point whose x is X, found by bisection on the parameter.
    float YForX(float X) const;

    int Degree() const { return KnotCount - ControlPointCount - 1; }

    std::vector<SplinePoint> ControlPoints;
    int ControlPointCount = 0;
    std::vector<float> Knots;
    int KnotCount = 0;
};
