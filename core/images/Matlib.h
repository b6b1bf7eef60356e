#pragma once
// Small vectors and the integer 3x3 matrices that describe 90-degree turns of a stack.
#include "platform/Strings.h"

#include <cstdint>

// Three floats: a point (x, y, z) or a colour (r, g, b as fractions 0 .. 1).
struct Vector3 {
    float x;
    float y;
    float z;
};

inline Vector3 MakeVector3(float X, float Y, float Z)
{
    return Vector3{X, Y, Z};
}

// Nine integers, row-major (row 0 first). Every matrix built here is a composition of
// 90-degree turns: each row and each column holds exactly one +1 or -1. Points are columns,
// so M turns p into M x p.
struct IntMatrix3 {
    std::int32_t Value[9];

    std::int32_t &operator()(int Row, int Column) { return Value[Row * 3 + Column]; }
    std::int32_t operator()(int Row, int Column) const { return Value[Row * 3 + Column]; }
    bool operator==(const IntMatrix3 &Other) const = default;
};

void ZeroMatrix(IntMatrix3 &M);
void IdentityMatrix(IntMatrix3 &M);
void CopyMatrix(IntMatrix3 &Destination, const IntMatrix3 &Source);
void TransposeMatrix(IntMatrix3 &M);

// Out = A x B. Out may be A or B.
void MultiplyMatrix(const IntMatrix3 &A, const IntMatrix3 &B, IntMatrix3 &Out);
// M := M x N.
void PostMultiplyMatrix(IntMatrix3 &M, const IntMatrix3 &N);
// M := N x M.
void PreMultiplyMatrix(IntMatrix3 &M, const IntMatrix3 &N);

// M := the quarter turn about that axis.
void RotationMatrixX(IntMatrix3 &M);
void RotationMatrixY(IntMatrix3 &M);
void RotationMatrixZ(IntMatrix3 &M);

// M := turn x M: one more quarter turn after those that M already holds.
void RotateMatrixX(IntMatrix3 &M);
void RotateMatrixY(IntMatrix3 &M);
void RotateMatrixZ(IntMatrix3 &M);

// Out = M x In in single precision. In and Out may be the same vector.
void TransformVector(const IntMatrix3 &M, const Vector3 *In, Vector3 *Out);

// A message box: Caption, a blank line, then the three rows ("1  0  0").
void ShowMatrix(const IntMatrix3 &M, const AnsiString &Caption);
