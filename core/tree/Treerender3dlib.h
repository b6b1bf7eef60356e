#pragma once
// Geometry of the tree's 3D tubes: the ring of 17 points round each node, the alignment of a
// node's ring with its parent's, the vertices of the quad strip between them and the colour
// rules. Everything here is plain arithmetic, usable without an OpenGL context; the tree's own
// drawing operations emit what it computes.
#include "core/tree/Vector3lib.h"

class TreeOverlay;

// Points of a tube ring: 16 steps round the circle, point 16 repeating point 0.
inline constexpr int TubeRingSize = 17;
// Vertices of one tube's quad strip: an own and a parent vertex per ring point.
inline constexpr int TubeStripSize = 2 * TubeRingSize;

struct TubeVertex {
    Vector3 Normal;
    Vector3 Position;
};

// The two unit vectors spanning a ring's plane.
struct RingFrame {
    Vector3 U;
    Vector3 W;
};

// The frame of an inner node or branch point: V is the incoming direction (node minus parent),
// D the sum of the unit directions to the children; the plane is normal to the bisector of V
// and D. A node that coincides with its parent (V zero) takes the frame of a root with D.
RingFrame InnerRingFrame(Vector3 V, Vector3 D);
// The frame of a tip: the plane is normal to the incoming direction V.
RingFrame TipRingFrame(Vector3 V);
// The frame of a root: the plane is normal to D, the direction to its first child.
RingFrame RootRingFrame(Vector3 D);
// The angle between V and D (0 when either is zero), the cosine clamped to -1 .. 1.
float RingBendAngle(Vector3 V, Vector3 D);

// Ring point k := cos(2 pi k / 16) U + sin(2 pi k / 16) W; point 16 is point 0.
void BuildRingPoints(const RingFrame &Frame, Vector3 Ring[TubeRingSize]);

// Of the 32 ways of laying a node's ring onto its parent's (forward or reversed, offset 0 .. 15),
// the first with the smallest sum of point distances.
void AlignTubeRing(const Vector3 Own[TubeRingSize], const Vector3 Parent[TubeRingSize], int *Offset,
                   bool *Reversed);

// One end of a tube: its ring, ring centre, the node's scaled position and drawn radius.
struct TubeEnd {
    const Vector3 *Ring;
    Vector3 Centre;
    Vector3 Position;
    float Radius;
};

// The quad strip from a node's ring to its parent's: for i = 0 .. 16 the own vertex (ring point
// 16 - i when reversed, else i) and the parent vertex (ring point i + offset, wrapped), each with
// its outward normal; positions raised in z by Raise.
void BuildTubeStrip(const TubeEnd &Own, const TubeEnd &Parent, int Offset, bool Reversed, float Raise,
                    TubeVertex Strip[TubeStripSize]);

// The colour of a type in the 3D view: each byte of 0xRRGGBB divided by 256.
Vector3 TypeColourFractions(std::uint32_t Colour);

// The lighter colours of the anaglyph mode: each channel c becomes max(limit, c, (c + 0.7) / 2),
// the limit 0.6 for every channel of a line, 0.6 for red and 0.4 for the rest of a tube.
Colour4 LighterColour(Colour4 Colour, bool Lines);

// A node's drawn 3D radius: its radius, at least the minimum 3D radius.
float DrawnRadius3D(const TreeOverlay *Node);
// The colour of a node's tube (Lines false) or line: its type colour, (0.7, 0.7, 0.7) when
// selected, lightened when the tree's flags hold 8.
Colour4 TubeColourOf(const TreeOverlay *Node, bool Lines);
// The quad strip of the tube from the node's parent to the node, as the tube drawing emits it;
// false (nothing written) for a root.
bool TubeStripOf(const TreeOverlay *Node, TubeVertex Strip[TubeStripSize]);
