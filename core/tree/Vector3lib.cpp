#include "core/tree/Vector3lib.h"

#include <cmath>

float Length(Vector3 A)
{
    return std::sqrt(Dot(A, A));
}

Vector3 Normalised(Vector3 A)
{
    // Scaled by the largest component first, so that tiny vectors (whose squares underflow)
    // still come out at unit length.
    const float m = std::fmax(std::fabs(A.x), std::fmax(std::fabs(A.y), std::fabs(A.z)));
    if (!(m > 0) || !std::isfinite(m))
        return A;
    const Vector3 s{A.x / m, A.y / m, A.z / m};
    const float l = Length(s);
    return Vector3{s.x / l, s.y / l, s.z / l};
}

void SinCos(float Angle, float *Sin, float *Cos)
{
    const double a = Angle;
    *Sin = static_cast<float>(std::sin(a));
    *Cos = static_cast<float>(std::cos(a));
}

void RotateAboutAxis(Vector3 *V, Vector3 *Axis, float Angle)
{
    float s, c;
    SinCos(Angle, &s, &c);
    const Vector3 v = *V;
    const Vector3 axis = *Axis;
    *V = v * c - Cross(axis, v) * s + axis * (Dot(axis, v) * (1 - c));
}
