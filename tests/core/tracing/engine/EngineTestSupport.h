#pragma once
// Stacks and trees made by the engine tests.
#include "core/images/Fakebitmaplib.h"
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tree/Treehandlerlib.h"

#include <functional>
#include <memory>
#include <vector>

namespace enginetest
{
using GreyFunction = std::function<int(int x, int y, int slice)>;

// A stack of 8-bit slices made in memory at z 0, 1, 2, ..., placed at (originX, originY).
inline SerialStack *AddStack(MultiStack &stacks, int width, int height, int slices, const GreyFunction &grey,
                             int originX = 0, int originY = 0)
{
    SerialStack *stack = stacks.AddStack();
    stack->OriginX = originX;
    stack->OriginY = originY;
    for (int s = 0; s < slices; ++s) {
        auto image = std::make_unique<TFakeBitmap>(width, height, pf8bit);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->Data[y * width + x] = static_cast<unsigned char>(grey(x, y, s));
        stack->AddEmptySlice()->SetImage(std::move(image));
    }
    return stack;
}

inline GreyFunction Flat(int value)
{
    return [value](int, int, int) { return value; };
}

// A checkerboard of 2-pixel squares (grey 40 and 220) in slice `sharp`, flat grey 130 elsewhere.
inline GreyFunction SharpAt(int sharp)
{
    return [sharp](int x, int y, int s) { return s != sharp ? 130 : ((x / 2 + y / 2) % 2 ? 220 : 40); };
}

struct Point3 {
    float X, Y, Z;
};

// A chain of nodes, each the parent of the next (the first is the root); answers the nodes.
inline std::vector<TreeOverlay *> AddChain(TreeHandler &tree, const std::vector<Point3> &points,
                                           float radius = 1.0f)
{
    std::vector<TreeOverlay *> nodes;
    for (const Point3 &p : points)
        nodes.push_back(tree.AddNode(p.X, p.Y, p.Z, radius, nodes.empty() ? nullptr : nodes.back()));
    return nodes;
}
} // namespace enginetest
