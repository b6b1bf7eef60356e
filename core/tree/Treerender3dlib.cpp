#include "core/tree/Treerender3dlib.h"

#include <algorithm>
#include <cmath>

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
    const float c = std::clamp(Dot(V, D) / lengths, -1.0f, 1.0f);
    return std::acos(c);
}

RingFrame InnerRingFrame(Vector3 V, Vector3 D)
{
    if (IsZero(V))
        return RootRingFrame(D);
    Vector3 c = Cross(V, D);
    Vector3 w = IsZero(c) ? SideOf(V) : Normalised(c);
    Vector3 u = D;
    const float alpha = RingBendAngle(V, D);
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

void BuildRingPoints(const RingFrame &Frame, Vector3 Ring[TubeRingSize])
{
    for (int k = 0; k < TubeRingSize - 1; k++) {
        float s, c;
        SinCos(2 * Pi * float(k) / 16, &s, &c);
        Ring[k] = Frame.U * c + Frame.W * s;
    }
    Ring[TubeRingSize - 1] = Ring[0];
}

void AlignTubeRing(const Vector3 Own[TubeRingSize], const Vector3 Parent[TubeRingSize], int *Offset,
                   bool *Reversed)
{
    float best = 0;
    bool found = false;
    for (int o = 0; o < 2; o++) {
        for (int j = 0; j < 16; j++) {
            float sum = 0;
            for (int k = 0; k < TubeRingSize; k++) {
                const int own = o == 0 ? k : 16 - k;
                int parent = j + k;
                if (parent > 16)
                    parent -= 16;
                sum += Length(Own[own] - Parent[parent]);
            }
            if (!found || sum < best) {
                found = true;
                best = sum;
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
    auto lighter = [](float c, float limit) { return std::max({limit, c, (c + 0.7f) / 2}); };
    const float rest = Lines ? 0.6f : 0.4f;
    return Colour4{lighter(Colour.r, 0.6f), lighter(Colour.g, rest), lighter(Colour.b, rest),
                   Lines ? Colour.a : lighter(Colour.a, rest)};
}
