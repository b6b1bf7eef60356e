#pragma once
// Small vector arithmetic on the three-float record, the four-float colour record and the
// rotation of a vector about an axis that the 3D tube rings are built with.
#include "core/images/Matlib.h"

// Four floats: a colour or material (r, g, b, alpha).
struct Colour4 {
    float r;
    float g;
    float b;
    float a;
};

inline Colour4 MakeColour4(float R, float G, float B, float A)
{
    return Colour4{R, G, B, A};
}

inline Vector3 operator+(Vector3 A, Vector3 B)
{
    return Vector3{A.x + B.x, A.y + B.y, A.z + B.z};
}
inline Vector3 operator-(Vector3 A, Vector3 B)
{
    return Vector3{A.x - B.x, A.y - B.y, A.z - B.z};
}
inline Vector3 operator*(Vector3 A, float S)
{
    return Vector3{A.x * S, A.y * S, A.z * S};
}
inline Vector3 operator*(float S, Vector3 A)
{
    return A * S;
}

inline float Dot(Vector3 A, Vector3 B)
{
    return A.x * B.x + A.y * B.y + A.z * B.z;
}
inline Vector3 Cross(Vector3 A, Vector3 B)
{
    return Vector3{A.y * B.z - A.z * B.y, A.z * B.x - A.x * B.z, A.x * B.y - A.y * B.x};
}
float Length(Vector3 A);
inline bool IsZero(Vector3 A)
{
    return A.x == 0 && A.y == 0 && A.z == 0;
}
// A divided by its length when that is positive; a zero vector stays zero.
Vector3 Normalised(Vector3 A);

// Sine and cosine of one angle, computed together.
void SinCos(float Angle, float *Sin, float *Cos);

// V := V cos a - (Axis x V) sin a + Axis (Axis . V)(1 - cos a), for a unit Axis.
void RotateAboutAxis(Vector3 *V, Vector3 *Axis, float Angle);
