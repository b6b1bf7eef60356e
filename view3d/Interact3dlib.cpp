/*
 * Turns mouse input and elapsed time into the rotations, zoom and pan of a 3D view, and finds what
 * lies under a window point. A drag needs Click first, since Drag measures from the vector Click
 * stored. Its quaternion becomes a matrix in RotationFromQuaternion, which MultiplyRotation can
 * combine with another and SetTransformRotation can put into the model transform. FrameModelview
 * joins that transform with zoom and pan, and PickTreeNode draws the tree with the result.
 */
#include "view3d/Interact3dlib.h"

#include "core/tree/Treehandlerlib.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <vector>

// ---- ArcBall_t ----

ArcBall_t::ArcBall_t(float Width, float Height) : XScale(1), YScale(1)
{
    SetBounds(Width, Height);
}

void ArcBall_t::SetBounds(float Width, float Height)
{
    // A drawing area one pixel wide would divide by zero.
    XScale = 1.0f / (std::max(Width - 1.0f, 1.0f) * 0.5f);
    YScale = 1.0f / (std::max(Height - 1.0f, 1.0f) * 0.5f);
}

void ArcBall_t::MapToSphere(float X, float Y, float V[3]) const
{
    // The last factor makes the drawing area span -0.5 to 0.5, so even its corners (0.25 + 0.25 =
    // 0.5) lie inside the unit sphere. With a width of 101, XScale is 0.02 and pixel 100 gives
    // 0.5.
    float x = (X * XScale - 1.0f) * 0.5f;
    float y = (1.0f - Y * YScale) * 0.5f;
    // A point far outside the area wraps once to the other side: 1.2 becomes -0.8.
    if (x > 1)
        x -= 2;
    if (x < -1)
        x += 2;
    if (y > 1)
        y -= 2;
    if (y < -1)
        y += 2;
    const float l = x * x + y * y;
    // Beyond the sphere's outline the point is pulled onto the rim, as the square root below would
    // get a negative number.
    if (l > 1) {
        const float n = 1.0f / std::sqrt(l);
        V[0] = x * n, V[1] = y * n, V[2] = 0;
    } else {
        V[0] = x, V[1] = y, V[2] = std::sqrt(1.0f - l);
    }
}

void ArcBall_t::Click(float X, float Y)
{
    MapToSphere(X, Y, StartVector);
}

void ArcBall_t::Drag(float X, float Y, float *Quaternion)
{
    MapToSphere(X, Y, EndVector);
    if (!Quaternion)
        return;
    const float *s = StartVector, *e = EndVector;
    const float p[3] = {s[1] * e[2] - s[2] * e[1], s[2] * e[0] - s[0] * e[2], s[0] * e[1] - s[1] * e[0]};
    if (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) > 1e-5f) {
        // The products hold the sine and cosine of the whole angle between the vectors, where a
        // quaternion takes those of half the turn, so the rotation is twice that angle. From the
        // centre to the right edge the vectors lie 30 degrees apart and the turn is 60 degrees
        // about y.
        Quaternion[0] = p[0], Quaternion[1] = p[1], Quaternion[2] = p[2];
        Quaternion[3] = s[0] * e[0] + s[1] * e[1] + s[2] * e[2];
    } else {
        Quaternion[0] = Quaternion[1] = Quaternion[2] = Quaternion[3] = 0;
    }
}

// ---- rotations ----

void IdentityRotation(float M[9])
{
    for (int i = 0; i < 9; i++)
        M[i] = i % 4 == 0 ? 1.0f : 0.0f;
}

void RotationFromQuaternion(const float Q[4], float M[9])
{
    const float x = Q[0], y = Q[1], z = Q[2], w = Q[3];
    const float n = x * x + y * y + z * z + w * w;
    // Dividing by the squared length lets Q have any length other than zero without scaling the
    // matrix.
    const float s = n > 0 ? 2.0f / n : 0.0f;
    const float xs = x * s, ys = y * s, zs = z * s;
    const float wx = w * xs, wy = w * ys, wz = w * zs;
    const float xx = x * xs, xy = x * ys, xz = x * zs;
    const float yy = y * ys, yz = y * zs, zz = z * zs;
    auto at = [M](int r, int c) -> float & { return M[3 * c + r]; };
    at(0, 0) = 1 - (yy + zz), at(0, 1) = xy - wz, at(0, 2) = xz + wy;
    at(1, 0) = xy + wz, at(1, 1) = 1 - (xx + zz), at(1, 2) = yz - wx;
    at(2, 0) = xz - wy, at(2, 1) = yz + wx, at(2, 2) = 1 - (xx + yy);
}

void MultiplyRotation(const float A[9], const float B[9], float Out[9])
{
    float r[9];
    for (int c = 0; c < 3; c++)
        for (int row = 0; row < 3; row++)
            r[3 * c + row] = A[row] * B[3 * c] + A[3 + row] * B[3 * c + 1] + A[6 + row] * B[3 * c + 2];
    std::copy(r, r + 9, Out);
}

void SetTransformRotation(float Transform[16], const float M[9])
{
    float sum = 0;
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
            sum += Transform[4 * c + r] * Transform[4 * c + r];
    // A rotation scaled by k has squares that sum to 3k²: for k = 2, 12 / 3 = 4 gives 2. This must
    // be read before the loop below overwrites the elements.
    const float scale = std::sqrt(sum / 3);
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
            Transform[4 * c + r] = M[3 * c + r] * scale;
}

void FrameModelview(const float Transform[16], float Zoom, const float Pan[3], double Out[16])
{
    // T x diag(1, -1, -1, 1) x diag(zoom, zoom, zoom, 1) x translate(pan), column by column.
    double m[16];
    for (int i = 0; i < 16; i++)
        m[i] = Transform[i];
    for (int r = 0; r < 4; r++) {
        // c3 stays unzoomed, so the transform's own translation keeps its size, while the pan
        // passes through the zoomed columns.
        const double c0 = m[r] * Zoom, c1 = -m[4 + r] * Zoom, c2 = -m[8 + r] * Zoom, c3 = m[12 + r];
        Out[r] = c0;
        Out[4 + r] = c1;
        Out[8 + r] = c2;
        Out[12 + r] = c0 * Pan[0] + c1 * Pan[1] + c2 * Pan[2] + c3;
    }
}

// ---- zoom, fit, animation ----

float ClampZoom(float Zoom)
{
    if (!(Zoom == Zoom)) // NaN: back to the plain view
        return 1.0f;
    return std::clamp(Zoom, MinimumZoom, MaximumZoom);
}

float SteppedZoom(float Zoom, int Step)
{
    return ClampZoom(Step >= 0 ? Zoom * 1.2f : Zoom * (1.0f / 1.2f));
}

bool FitExtents(const float Min[3], const float Max[3], float &Zoom, float Pan[3])
{
    float e = 0;
    for (int a = 0; a < 3; a++)
        e = std::max(e, Max[a] - Min[a]);
    if (!(e > 0) || !std::isfinite(e))
        return false;
    // std::max skips a NaN range, so e can look valid while one axis is not. The centres are
    // checked before Zoom or Pan is written.
    for (int a = 0; a < 3; a++)
        if (!std::isfinite((Min[a] + Max[a]) / 2))
            return false;
    Zoom = ClampZoom(3.0f / e * 0.95f);
    for (int a = 0; a < 3; a++)
        Pan[a] = -(Min[a] + Max[a]) / 2;
    return true;
}

float AnimationAngle(std::int64_t Elapsed, int Speed, float Offset)
{
    const double speed = Speed * 0.00025;
    return float(double(Elapsed) * 3.14159265358979323846 / 360.0 * speed + Offset);
}

void AnimationRotation(float Angle, const float Current[9], float Out[9])
{
    const float c = std::cos(Angle), s = std::sin(Angle);
    // Rows (c, 0, s), (0, 1, 0), (-s, 0, c), stored by columns.
    const float ry[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    // Ry stands on the left, so the turn is about the y axis outside Current, not the model's own.
    MultiplyRotation(ry, Current, Out);
}

// ---- picking ----

int NearestHitName(const unsigned *Buffer, int Hits, int Words)
{
    if (Hits <= 0 || !Buffer)
        return -1;
    int best = -1;
    unsigned bestDepth = 0;
    int at = 0;
    for (int h = 0; h < Hits; h++) {
        if (at + 3 > Words)
            return -1;
        const unsigned names = Buffer[at];
        if (names < 1 || at + 3 + int(names) > Words)
            return -1;
        const unsigned depth = Buffer[at + 1];
        const unsigned name = Buffer[at + 3 + int(names) - 1];
        if (best < 0 || depth < bestDepth) {
            best = int(name);
            bestDepth = depth;
        }
        at += 3 + int(names);
    }
    return best;
}

TreeOverlay *PickTreeNode(TreeHandler *Tree, int X, int Y, const float Projection[16],
                          const float Transform[16], float Zoom, const float Pan[3])
{
    if (!Tree || Tree->NodeCount() == 0)
        return nullptr;
    const int count = Tree->NodeCount();
    // Four words hold one record with a single name, which leaves room for one record per node.
    const int words = 4 * count;
    std::vector<GLuint> buffer(std::size_t(words), 3u);
    glSelectBuffer(words, buffer.data());
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The pick matrix must come before the projection to narrow the view to 4 x 4 pixels around
    // the point. OpenGL counts y upwards, hence the flip.
    gluPickMatrix(GLdouble(X), GLdouble(viewport[3] - Y), 4, 4, viewport);
    glMultMatrixf(Projection);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    double modelview[16];
    FrameModelview(Transform, Zoom, Pan, modelview);
    glLoadMatrixd(modelview);
    Tree->DrawTree3D(0, true);

    // Leaving selection mode returns the hit count, negative if the buffer overflowed.
    const GLint hits = glRenderMode(GL_RENDER);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();

    const int name = NearestHitName(buffer.data(), hits, words);
    return name >= 0 && name < Tree->NodeCount() ? Tree->Node(name) : nullptr;
}

bool PointOnNodePlane(const double P0[3], const double P1[3], const double P2[3], const double P3[3],
                      const double Node[3], double Out[3])
{
    double a[3], b[3], c[3], d[3];
    for (int i = 0; i < 3; i++) {
        a[i] = P1[i] - P0[i];
        b[i] = P2[i] - P0[i];
        c[i] = P3[i] - P0[i];
        d[i] = P0[i] - Node[i];
    }
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double det = n[0] * c[0] + n[1] * c[1] + n[2] * c[2];
    // Written negated so that a NaN determinant fails too.
    if (!(std::fabs(det) > 1e-10)) {
        Out[0] = Out[1] = Out[2] = 0;
        return false;
    }
    // Solves (P0 + u c - Node) · n = 0. With P0 at the origin, n = (0, 0, 1), c = (0, 0, -10) and
    // Node = (5, 5, -4), u is 0.4 and Out is (0, 0, -4).
    const double u = -(d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / det;
    for (int i = 0; i < 3; i++)
        Out[i] = P0[i] + u * c[i];
    return true;
}
