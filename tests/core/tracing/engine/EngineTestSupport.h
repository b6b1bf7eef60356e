#pragma once
// Stacks and trees made by the engine tests.
#include "core/images/Fakebitmaplib.h"
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tree/Treehandlerlib.h"
#include "tests/core/tracing/TracingTestSupport.h"

#include <functional>
#include <memory>
#include <vector>

namespace enginetest
{
using tracingtest::AddStack;
using tracingtest::Flat;
using tracingtest::GreyFunction;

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
