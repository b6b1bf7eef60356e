/*
 * Computes and draws the tree's 3D tubes. BuildTubes stores in the nodes the direction to their
 * children, then a ring of unit offsets, then the turn that best fits a ring to its parent's.
 * RenderTree3D reads these to emit a quad strip per node with a parent, or plain lines in mode 1.
 * Rings and their centres are cached in Tube3D(), so BuildTubes has to run again after nodes move
 * or the depth scale changes, while radii and colours are read afresh at each draw.
 */
#include "core/tree/Treerender3dlib.h"

#include "core/tree/Treehandlerlib.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr float Pi = 3.14159265358979f;
const Vector3 ZAxis{0, 0, 1};
const Vector3 XAxis{1, 0, 0};

// The frame of a direction that gives none of its own (a node on top of its parent and
// without children): the plane z = const.
RingFrame DefaultFrame()
{
    return RingFrame{Vector3{1, 0, 0}, Vector3{0, 1, 0}};
}

// A x Z, normalised; for A along the z axis that product vanishes, and A x X is taken instead.
Vector3 SideOf(Vector3 A)
{
    Vector3 c = Cross(A, ZAxis);
    if (IsZero(c))
        c = Cross(A, XAxis);
    return Normalised(c);
}
} // namespace

float RingBendAngle(Vector3 V, Vector3 D)
{
    const float lengths = Length(V) * Length(D);
    if (!(lengths > 0))
        return 0;
    // Rounding can leave the quotient just above 1 for parallel vectors, where acos would return
    // NaN.
    const float c = std::clamp(Dot(V, D) / lengths, -1.0f, 1.0f);
    return std::acos(c);
}

// D must not be zero unless V is, because turning a zero D leaves U zero; BuildRing sends such
// nodes to TipRingFrame.
RingFrame InnerRingFrame(Vector3 V, Vector3 D)
{
    if (IsZero(V))
        return RootRingFrame(D);
    Vector3 c = Cross(V, D);
    Vector3 w = IsZero(c) ? SideOf(V) : Normalised(c);
    Vector3 u = D;
    const float alpha = RingBendAngle(V, D);
    // A positive angle turns D back towards V here. Half the bend reaches the bisector and the
    // further quarter turn makes U normal to it: V = (1, 0, 0) and D = (0, 1, 0) give W = (0, 0,
    // 1), a turn of 135 degrees and U = (0.71, -0.71, 0).
    RotateAboutAxis(&u, &w, alpha / 2 + Pi / 2);
    return RingFrame{Normalised(u), w};
}

RingFrame TipRingFrame(Vector3 V)
{
    if (IsZero(V))
        return DefaultFrame();
    Vector3 w = SideOf(V);
    Vector3 v = Normalised(V);
    Vector3 u = w;
    // The negative angle makes U = v x W, so V = (1, 0, 0) gives W = (0, -1, 0) and U = (0, 0,
    // -1).
    RotateAboutAxis(&u, &v, -Pi / 2);
    return RingFrame{Normalised(u), w};
}

RingFrame RootRingFrame(Vector3 D)
{
    if (IsZero(D))
        return DefaultFrame();
    Vector3 c = Cross(ZAxis, D);
    if (IsZero(c))
        c = Cross(XAxis, D);
    Vector3 w = Normalised(c);
    Vector3 d = Normalised(D);
    Vector3 u = w;
    RotateAboutAxis(&u, &d, -Pi / 2);
    return RingFrame{Normalised(u), w};
}

namespace
{
// cos and sin of 2 pi k / 16 for the 16 steps of a ring, worked out once.
struct RingSteps {
    RingSteps()
    {
        for (int k = 0; k < 16; k++)
            SinCos(2 * Pi * float(k) / 16, &Sin[k], &Cos[k]);
    }
    float Sin[16];
    float Cos[16];
};
const RingSteps &Steps()
{
    static const RingSteps steps;
    return steps;
}
} // namespace

void BuildRingPoints(const RingFrame &Frame, Vector3 Ring[TubeRingSize])
{
    const RingSteps &steps = Steps();
    for (int k = 0; k < TubeRingSize - 1; k++)
        Ring[k] = Frame.U * steps.Cos[k] + Frame.W * steps.Sin[k];
    // Copied rather than computed, so that the strip closes without a gap. Radius and centre are
    // applied later, in BuildTubeStrip.
    Ring[TubeRingSize - 1] = Ring[0];
}

void AlignTubeRing(const Vector3 Own[TubeRingSize], const Vector3 Parent[TubeRingSize], int *Offset,
                   bool *Reversed)
{
    // The parent's ring laid out twice round, so that its point j + k needs no wrapping, and the
    // sums of all 16 offsets built side by side, each still summed over k in order.
    float px[32], py[32], pz[32];
    // The largest index used is 15 + 16 = 31. Entry 16 is the parent's repeated point 0 and entry
    // 17 its point 1, the same wrapping as in BuildTubeStrip.
    for (int m = 0; m < 32; m++) {
        const Vector3 &p = Parent[m > 16 ? m - 16 : m];
        px[m] = p.x;
        py[m] = p.y;
        pz[m] = p.z;
    }
    float best = 0;
    bool found = false;
    // Pass 0 walks the own ring forwards, pass 1 backwards from point 16. As point 16 repeats
    // point 0, that pair counts twice in every sum.
    for (int o = 0; o < 2; o++) {
        float sum[16];
#if defined(__SSE__)
        // Four offsets at a time; the same operations in the same order as the plain loop below,
        // so both give the same sums to the last bit.
        __m128 sums[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (int k = 0; k < TubeRingSize; k++) {
            const Vector3 a = Own[o == 0 ? k : 16 - k];
            const __m128 ax = _mm_set1_ps(a.x), ay = _mm_set1_ps(a.y), az = _mm_set1_ps(a.z);
            for (int q = 0; q < 4; q++) {
                // Lane n of group q holds offset 4q + n. The address moves by one float with k,
                // hence the unaligned load; the furthest one reads entries 28 to 31.
                const __m128 dx = _mm_sub_ps(ax, _mm_loadu_ps(px + k + 4 * q));
                const __m128 dy = _mm_sub_ps(ay, _mm_loadu_ps(py + k + 4 * q));
                const __m128 dz = _mm_sub_ps(az, _mm_loadu_ps(pz + k + 4 * q));
                const __m128 d2 =
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
                sums[q] = _mm_add_ps(sums[q], _mm_sqrt_ps(d2));
            }
        }
        for (int q = 0; q < 4; q++)
            _mm_storeu_ps(sum + 4 * q, sums[q]);
#else
        for (float &v : sum)
            v = 0;
        for (int k = 0; k < TubeRingSize; k++) {
            const Vector3 a = Own[o == 0 ? k : 16 - k];
            for (int j = 0; j < 16; j++) {
                const float dx = a.x - px[j + k], dy = a.y - py[j + k], dz = a.z - pz[j + k];
                sum[j] += std::sqrt(dx * dx + dy * dy + dz * dz);
            }
        }
#endif
        for (int j = 0; j < 16; j++) {
            // The strict comparison keeps the first of equal sums, so forward beats reversed and a
            // lower offset beats a higher one. The found flag admits the first sum whatever its
            // value, so both outputs are set on every call.
            if (!found || sum[j] < best) {
                found = true;
                best = sum[j];
                *Offset = j;
                *Reversed = o == 1;
            }
        }
    }
}

void BuildTubeStrip(const TubeEnd &Own, const TubeEnd &Parent, int Offset, bool Reversed, float Raise,
                    TubeVertex Strip[TubeStripSize])
{
    const Vector3 raise{0, 0, Raise};
    for (int i = 0; i < TubeRingSize; i++) {
        const int own = Reversed ? 16 - i : i;
        int parent = i + Offset;
        // Offset 9 at i = 10 gives 19, which wraps to point 3; 16 may stay, since it repeats point
        // 0.
        if (parent > 16)
            parent -= 16;
        const Vector3 a = Own.Centre + Own.Ring[own] * Own.Radius;
        Strip[2 * i] = TubeVertex{Normalised(a - Own.Position), a + raise};
        const Vector3 b = Parent.Centre + Parent.Ring[parent] * Parent.Radius;
        Strip[2 * i + 1] = TubeVertex{Normalised(b - Parent.Position), b + raise};
    }
}

Vector3 TypeColourFractions(std::uint32_t Colour)
{
    return MakeVector3(float((Colour >> 16) & 0xFF) / 256, float((Colour >> 8) & 0xFF) / 256,
                       float(Colour & 0xFF) / 256);
}

Colour4 LighterColour(Colour4 Colour, bool Lines)
{
    // A channel is never darkened. In a tube, 0.2 becomes 0.6 for red and 0.45 for green, while
    // 0.9 stays, because (0.9 + 0.7) / 2 is only 0.8.
    auto lighter = [](float c, float limit) { return std::max({limit, c, (c + 0.7f) / 2}); };
    const float rest = Lines ? 0.6f : 0.4f;
    return Colour4{lighter(Colour.r, 0.6f), lighter(Colour.g, rest), lighter(Colour.b, rest),
                   Lines ? Colour.a : lighter(Colour.a, rest)};
}

namespace
{
Vector3 ScaledPosition(const TreeOverlay *Node)
{
    return {Node->X(), Node->Y(), Node->Z() * Node->DepthScale()};
}
Vector3 ChildSum(const TreeOverlay *Node)
{
    const float *sum = Node->Tube3D().ChildDirectionSum;
    return {sum[0], sum[1], sum[2]};
}
// Vertices are drawn half a slice deeper than the node: in the middle of its slice.
float Raise(const TreeOverlay *Node)
{
    return 0.5f * Node->DepthScale();
}
void Vertex(Vector3 P)
{
    glVertex3f(P.x, P.y, P.z);
}
} // namespace

float DrawnRadius3D(const TreeOverlay *Node)
{
    return std::max(Node->Radius(), Node->MinRadius3D());
}

Colour4 TubeColourOf(const TreeOverlay *Node, bool Lines)
{
    const Vector3 c =
        Node->State == 2 ? MakeVector3(0.7f, 0.7f, 0.7f) : TreeHandler::TypeColourGL(Node->Type);
    Colour4 colour = MakeColour4(c.x, c.y, c.z, 1);
    // The grey of state 2 comes through unchanged, since (0.7 + 0.7) / 2 is 0.7 and above both
    // limits.
    if (Node->Owner && (Node->Owner->Flags & 8))
        colour = LighterColour(colour, Lines);
    return colour;
}

bool TubeStripOf(const TreeOverlay *Node, TubeVertex Strip[TubeStripSize])
{
    const TreeOverlay *parent = Node->Parent;
    if (!parent)
        return false;
    const TubeGeometry &t = Node->Tube3D(), &p = parent->Tube3D();
    const TubeEnd own{t.TubeRing, t.RingCentre, ScaledPosition(Node), DrawnRadius3D(Node)};
    const TubeEnd end{p.TubeRing, p.RingCentre, ScaledPosition(parent), DrawnRadius3D(parent)};
    // Offset and reversal come from the child, which stores how its ring fits the parent's. Both
    // ends are raised by half the parent's slice.
    BuildTubeStrip(own, end, t.RingOffset, t.RingReversed, Raise(parent), Strip);
    return true;
}

void TreeOverlay::BuildRing()
{
    const Vector3 d = ChildSum(this);
    // A root whose children all coincide with it has a zero sum, so ChildCount is tested too; it
    // then gets the default frame. A lone node's ring is left untouched.
    const bool children = ChildCount > 0 || !IsZero(d);
    if (!Parent && !children)
        return;
    TubeGeometry &tube = Tube3D();
    tube.RingCentre = ScaledPosition(this);
    RingFrame frame;
    if (Parent) {
        const Vector3 v = ScaledPosition(this) - ScaledPosition(Parent);
        // Child directions that cancel, such as (1, 0, 0) and (-1, 0, 0), leave no bisector, so
        // that node is treated as a tip.
        frame = IsZero(d) ? TipRingFrame(v) : InnerRingFrame(v, d);
    } else {
        frame = RootRingFrame(d);
    }
    BuildRingPoints(frame, tube.TubeRing);
}

// Reads the parent's finished ring, so BuildRing must have run for the parent as well as for this
// node.
void TreeOverlay::AlignRing()
{
    if (Parent) {
        TubeGeometry &tube = Tube3D();
        AlignTubeRing(tube.TubeRing, Parent->Tube3D().TubeRing, &tube.RingOffset, &tube.RingReversed);
    }
}

void TreeOverlay::DrawTube(bool Picking)
{
    if (!Parent)
        return;
    if (!Picking) {
        const Colour4 colour = TubeColourOf(this, false);
        // Passes four floats starting at r, so the members of Colour4 must stay in the order r, g,
        // b, a.
        glMaterialfv(GL_FRONT, GL_DIFFUSE, &colour.r);
        if (State != 0)
            return; // shown by its highlight instead
    }
    TubeVertex strip[TubeStripSize];
    TubeStripOf(this, strip);
    glBegin(GL_QUAD_STRIP);
    for (const TubeVertex &v : strip) {
        glNormal3f(v.Normal.x, v.Normal.y, v.Normal.z);
        Vertex(v.Position);
    }
    glEnd();
}

void TreeOverlay::DrawTubeHighlight()
{
    if (State != 2 || !Parent)
        return;
    const Vector3 raise{0, 0, Raise(Parent)};
    // One percent wider than the ring: a radius of 2 is outlined at 2.02.
    const float radius = 1.01f * DrawnRadius3D(this);
    glLineWidth(2);
    glColor3f(0.8f, 0, 0.8f);
    glBegin(GL_LINE_LOOP);
    const TubeGeometry &tube = Tube3D();
    for (const Vector3 &p : tube.TubeRing)
        Vertex(tube.RingCentre + p * radius + raise);
    glEnd();
    glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    Vertex(ScaledPosition(Parent) + raise);
    Vertex(ScaledPosition(this) + raise);
    glEnd();
}

void TreeOverlay::Draw3D(int)
{
    if (!Parent)
        return;
    const Colour4 colour = TubeColourOf(this, true);
    glColor3f(colour.r, colour.g, colour.b);
    glLineWidth(2);
    glBegin(GL_LINES);
    glVertex3f(Parent->X(), Parent->Y(), (Parent->Z() + 0.5f) * Parent->DepthScale());
    glVertex3f(X(), Y(), (Z() + 0.5f) * DepthScale());
    glEnd();
}

Vector3 TreeHandler::TypeColourGL(int Type)
{
    return TypeColourFractions(TypeColour(Type));
}

void TreeHandler::SetZScale(float Scale)
{
    for (int i = 0; i < NodeCount(); i++)
        Node(i)->DepthScale() = Scale;
}

void TreeHandler::SetMinimumRadius(float Radius)
{
    for (int i = 0; i < NodeCount(); i++)
        Node(i)->MinRadius3D() = Radius;
}

void TreeHandler::BuildTubes()
{
    const int count = NodeCount();
    // All sums are cleared before any is added to, so the result does not depend on a child coming
    // after its parent.
    for (int i = 0; i < count; i++) {
        TreeOverlay *node = Node(i);
        float *sum = node->Tube3D().ChildDirectionSum;
        sum[0] = sum[1] = sum[2] = 0;
        node->UpdateLength();
    }
    // An inner node sums the unit directions to all its children; a root keeps the direction to
    // its first child of non-zero length.
    for (int i = 0; i < count; i++) {
        TreeOverlay *node = Node(i);
        TreeOverlay *parent = node->Parent;
        if (!parent)
            continue;
        // A child that coincides with its parent adds a zero vector, which leaves a root open for
        // its next child. With child offsets (0, 0, 0), (0, 3, 4) and (5, 0, 0) a root ends up
        // with (0, 0.6, 0.8), an inner node with (1, 0.6, 0.8).
        if (parent->Parent || IsZero(ChildSum(parent))) {
            const Vector3 d = Normalised(MakeVector3(node->X() - parent->X(), node->Y() - parent->Y(),
                                                     (node->Z() - parent->Z()) * node->DepthScale()));
            float *sum = parent->Tube3D().ChildDirectionSum;
            sum[0] += d.x;
            sum[1] += d.y;
            sum[2] += d.z;
        }
    }
    // Every ring must be built before any is aligned, since AlignRing compares a node's ring with
    // its parent's.
    for (int i = 0; i < count; i++)
        Node(i)->BuildRing();
    for (int i = 0; i < count; i++)
        Node(i)->AlignRing();
}

void TreeHandler::DrawTree3D(int Mode, bool Picking, const std::function<void(int)> &Drawn)
{
    RenderTree3D(Mode, Picking, Drawn);
}

void TreeHandler::RenderTree3D(int Mode, bool Picking, const std::function<void(int)> &Drawn)
{
    const int count = NodeCount();
    if (Mode == 0 && Picking) {
        for (int i = 0; i < count; i++) {
            // Replaces the top of the name stack, so the caller must have pushed a name first.
            // Names are node indices from 0, whereas Drawn receives a count from 1.
            glLoadName(GLuint(i));
            Node(i)->DrawTube(true);
        }
    } else if (Mode == 0) {
        const Colour4 ambient = MakeColour4(0.5f, 0.5f, 0.5f, 1), specular = MakeColour4(1, 1, 1, 1),
                      emission = MakeColour4(0, 0, 0, 0);
        glDisable(GL_COLOR_MATERIAL);
        glMaterialfv(GL_FRONT, GL_AMBIENT, &ambient.r);
        glMaterialfv(GL_FRONT, GL_SPECULAR, &specular.r);
        glMaterialf(GL_FRONT, GL_SHININESS, 100);
        glMaterialfv(GL_FRONT, GL_EMISSION, &emission.r);
        for (int i = 0; i < count; i++) {
            Node(i)->DrawTube(false);
            if (Drawn)
                Drawn(i + 1);
        }
        // The highlights are coloured by glColor, which lighting would override. Lighting is still
        // off on return, so the caller has to enable it again before the next lit draw.
        glDisable(GL_LIGHTING);
        for (int i = 0; i < count; i++)
            if (Node(i)->State == 2)
                Node(i)->DrawTubeHighlight();
    } else if (Mode == 1) {
        for (int i = 0; i < count; i++) {
            Node(i)->Draw3D(i);
            if (Drawn)
                Drawn(i + 1);
        }
    }
}
