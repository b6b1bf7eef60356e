/*
 * Checks the integer 3 x 3 turn matrices: the quarter turns about the axes, how they combine, and
 * their effect on a vector. Expected matrices are written out row by row, or built by multiplying
 * single turns, so the order of the factors is tested too. The text that shows a matrix is caught
 * by a recorder and compared literally.
 */
#include "core/images/Matlib.h"
#include "tests/support/TestSupport.h"
#include "Turns.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
IntMatrix3 Rows(std::initializer_list<int> v)
{
    IntMatrix3 m;
    int i = 0;
    // The list must hold at most nine numbers, as nothing here stops the index.
    for (int x : v)
        m.Value[i++] = x;
    return m;
}

TEST(Matrices, NamedTurnsAndComposition)
{
    IntMatrix3 m;
    RotationMatrixX(m);
    EXPECT_EQ(m, Rows({1, 0, 0, 0, 0, -1, 0, 1, 0}));
    RotationMatrixY(m);
    EXPECT_EQ(m, Rows({0, 0, 1, 0, 1, 0, -1, 0, 0}));
    RotationMatrixZ(m);
    EXPECT_EQ(m, Rows({0, -1, 0, 1, 0, 0, 0, 0, 1}));

    IdentityMatrix(m);
    RotateMatrixX(m);
    RotateMatrixX(m);
    EXPECT_EQ(m, Rows({1, 0, 0, 0, -1, 0, 0, 0, -1}));

    // X then Y: the later turn multiplies from the left.
    IntMatrix3 seq, x, y, want;
    IdentityMatrix(seq);
    RotateMatrixX(seq);
    RotateMatrixY(seq);
    RotationMatrixX(x);
    RotationMatrixY(y);
    MultiplyMatrix(y, x, want);
    EXPECT_EQ(seq, want);

    IntMatrix3 post = x, pre = x;
    PostMultiplyMatrix(post, y); // x * y
    PreMultiplyMatrix(pre, y);   // y * x
    IntMatrix3 xy;
    MultiplyMatrix(x, y, xy);
    EXPECT_EQ(post, xy);
    EXPECT_EQ(pre, want);

    IntMatrix3 t = want;
    TransposeMatrix(t);
    IntMatrix3 product;
    MultiplyMatrix(want, t, product); // a turn's transpose is its inverse
    IntMatrix3 id;
    IdentityMatrix(id);
    EXPECT_EQ(product, id);
    ZeroMatrix(t);
    EXPECT_EQ(t, Rows({0, 0, 0, 0, 0, 0, 0, 0, 0}));
    CopyMatrix(t, x);
    EXPECT_EQ(t, x);
}

TEST(Matrices, TwentyFourDistinctTurns)
{
    EXPECT_EQ(AllTurns().size(), 24u);
}

TEST(Matrices, TransformVectorAndShow)
{
    IntMatrix3 m;
    RotationMatrixZ(m);
    // The Z turn sends (x, y, z) to (-y, x, z), so (1.5, 2, -3) becomes (-2, 1.5, -3). With the
    // same vector as source and target, x must be read before it is overwritten.
    Vector3 v = MakeVector3(1.5f, 2, -3);
    TransformVector(m, &v, &v); // in place
    EXPECT_FLOAT_EQ(v.x, -2);
    EXPECT_FLOAT_EQ(v.y, 1.5f);
    EXPECT_FLOAT_EQ(v.z, -3);

    testsupport::RecordingMessages messages;
    RotationMatrixX(m);
    ShowMatrix(m, "Turn");
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], "Turn\n\n1  0  0\n0  0  -1\n0  1  0");
}
} // namespace
