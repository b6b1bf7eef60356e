/*
 * Integer arithmetic for composing quarter turns, applying them to float vectors and showing them
 * as text. The RotateMatrix functions each build a fresh turn and multiply it in from the left, so
 * every product ends in MultiplyMatrix. No state is kept between calls.
 */
#include "core/images/Matlib.h"

#include "platform/Messages.h"

void ZeroMatrix(IntMatrix3 &M)
{
    for (std::int32_t &v : M.Value)
        v = 0;
}

void IdentityMatrix(IntMatrix3 &M)
{
    ZeroMatrix(M);
    M(0, 0) = M(1, 1) = M(2, 2) = 1;
}

void CopyMatrix(IntMatrix3 &Destination, const IntMatrix3 &Source)
{
    Destination = Source;
}

void TransposeMatrix(IntMatrix3 &M)
{
    // Swapping needs a second matrix: written in place, M(1, 0) would be overwritten before it was
    // read. For a pure turn the transpose is also the inverse.
    IntMatrix3 t;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            t(c, r) = M(r, c);
    M = t;
}

void MultiplyMatrix(const IntMatrix3 &A, const IntMatrix3 &B, IntMatrix3 &Out)
{
    // Gathered apart because PreMultiplyMatrix and PostMultiplyMatrix pass M both as a factor and
    // as Out.
    IntMatrix3 t;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            t(r, c) = A(r, 0) * B(0, c) + A(r, 1) * B(1, c) + A(r, 2) * B(2, c);
    Out = t;
}

void PostMultiplyMatrix(IntMatrix3 &M, const IntMatrix3 &N)
{
    MultiplyMatrix(M, N, M);
}

void PreMultiplyMatrix(IntMatrix3 &M, const IntMatrix3 &N)
{
    MultiplyMatrix(N, M, M);
}

void RotationMatrixX(IntMatrix3 &M)
{
    // Takes (0, 1, 0) to (0, 0, 1), and (0, 0, 1) to (0, -1, 0).
    M = IntMatrix3{{1, 0, 0, 0, 0, -1, 0, 1, 0}};
}

void RotationMatrixY(IntMatrix3 &M)
{
    // Takes (0, 0, 1) to (1, 0, 0).
    M = IntMatrix3{{0, 0, 1, 0, 1, 0, -1, 0, 0}};
}

void RotationMatrixZ(IntMatrix3 &M)
{
    // Takes (1, 0, 0) to (0, 1, 0).
    M = IntMatrix3{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
}

void RotateMatrixX(IntMatrix3 &M)
{
    IntMatrix3 turn;
    RotationMatrixX(turn);
    PreMultiplyMatrix(M, turn);
}

void RotateMatrixY(IntMatrix3 &M)
{
    IntMatrix3 turn;
    RotationMatrixY(turn);
    PreMultiplyMatrix(M, turn);
}

void RotateMatrixZ(IntMatrix3 &M)
{
    IntMatrix3 turn;
    RotationMatrixZ(turn);
    PreMultiplyMatrix(M, turn);
}

void TransformVector(const IntMatrix3 &M, const Vector3 *In, Vector3 *Out)
{
    // Copied first, since Out->x may overwrite In->x, which the next two rows still need.
    const Vector3 v = *In;
    Out->x = float(M(0, 0)) * v.x + float(M(0, 1)) * v.y + float(M(0, 2)) * v.z;
    Out->y = float(M(1, 0)) * v.x + float(M(1, 1)) * v.y + float(M(1, 2)) * v.z;
    Out->z = float(M(2, 0)) * v.x + float(M(2, 1)) * v.y + float(M(2, 2)) * v.z;
}

void ShowMatrix(const IntMatrix3 &M, const AnsiString &Caption)
{
    AnsiString text = Caption + "\n\n";
    for (int r = 0; r < 3; r++) {
        if (r > 0)
            text += "\n";
        text += IntToStr(M(r, 0)) + "  " + IntToStr(M(r, 1)) + "  " + IntToStr(M(r, 2));
    }
    ShowMessage(text);
}
