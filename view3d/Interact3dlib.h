#pragma once
// The arithmetic behind the 3D window's mouse interaction: the arcball and its rotations, zoom
// limits, fitting, the animation angle, picking through OpenGL's selection buffer and the
// mapping of a window point onto a node's screen-parallel plane. Kept apart from the window so
// each piece can be checked (and timed) on its own. 3 x 3 matrices are column-major (element
// (r, c) at 3c + r), as is the 4 x 4 model transform (4c + r).
#include <cstdint>

class TreeHandler;
class TreeOverlay;

// Maps window points (pixels, y down) onto a unit sphere and turns drags into quaternions.
class ArcBall_t
{
public:
    ArcBall_t(float Width, float Height);
    // The drawing area's new size.
    void SetBounds(float Width, float Height);
    // Stores the point's sphere vector as the start of a drag.
    void Click(float X, float Y);
    // Stores the point's sphere vector as the end of the drag and, when Quaternion is given,
    // the rotation from start to end (x, y, z, w); all zero when the two are parallel.
    void Drag(float X, float Y, float *Quaternion);

    float StartVector[3] = {0, 0, 0};
    float EndVector[3] = {0, 0, 0};
    float XScale;
    float YScale;

private:
    void MapToSphere(float X, float Y, float V[3]) const;
};

// The rotation of a quaternion (x, y, z, w); the identity for a zero quaternion.
void RotationFromQuaternion(const float Q[4], float M[9]);
void IdentityRotation(float M[9]);
// Out := A x B (Out may be A or B).
void MultiplyRotation(const float A[9], const float B[9], float Out[9]);
// The transform's upper 3 x 3 := M times the transform's present scale; the translation column
// and the last row are kept.
void SetTransformRotation(float Transform[16], const float M[9]);

// The modelview of a frame without the anaglyph offsets: the model transform, a half turn about
// x (image y points down, depth away), the zoom on all three axes, then the pan.
void FrameModelview(const float Transform[16], float Zoom, const float Pan[3], double Out[16]);

// Zoom stays between these, so the projection and the scale bar stay finite.
inline constexpr float MinimumZoom = 1e-6f;
inline constexpr float MaximumZoom = 1e6f;
float ClampZoom(float Zoom);
// One step: x 1.2 for Step >= 0, x (1 / 1.2) below, clamped.
float SteppedZoom(float Zoom, int Step);

// Fits the box Min .. Max into the 3-unit view box at 95 %: zoom 3 / e x 0.95 (clamped) with e
// the largest range, pan the negated centre. False (nothing changed) when e is not positive or
// not finite.
bool FitExtents(const float Min[3], const float Max[3], float &Zoom, float Pan[3]);

// The animation's angle (radians) after Elapsed ms at rotation speed position Speed, continuing
// from Offset: Elapsed x pi / 360 x Speed x 0.00025 + Offset (position 400 turns 50 degrees per
// second).
float AnimationAngle(std::int64_t Elapsed, int Speed, float Offset);
// Out := Ry(Angle) x Current, Ry the turn about the y axis with rows (c, 0, s), (0, 1, 0),
// (-s, 0, c).
void AnimationRotation(float Angle, const float Current[9], float Out[9]);

// The name of the nearest of Hits selection records of one name each (count, minimum depth,
// maximum depth, name), read from a buffer of Words words: the smallest minimum depth, unsigned,
// the earlier on a tie. -1 for no hit, an overflowed buffer (Hits < 0) or a malformed record.
int NearestHitName(const unsigned *Buffer, int Hits, int Words);

// The node whose tube lies under the window point (X, Y) (pixels, y down), drawn with the
// frame's matrices without the anaglyph offsets: projection, then the model transform, a half
// turn about x, the zoom and the pan. Needs a current OpenGL context with the viewport set and
// the tree's tubes built. Null when nothing is hit.
TreeOverlay *PickTreeNode(TreeHandler *Tree, int X, int Y, const float Projection[16],
                          const float Transform[16], float Zoom, const float Pan[3]);

// The point where the viewing ray through a window point meets the plane through Node parallel
// to the screen. P0 is the point unprojected at window depth 0, P1 and P2 one pixel right and
// up, P3 at window depth 1. False (Out the origin) when the plane and the ray are degenerate.
bool PointOnNodePlane(const double P0[3], const double P1[3], const double P2[3], const double P3[3],
                      const double Node[3], double Out[3]);
