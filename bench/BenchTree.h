#pragma once
// A neuron-like test tree for the benchmarks: branches grow as random walks from random earlier
// nodes, in parent-first order, over a field of about Extent x Extent pixels and 60 slices.
#include "core/tree/Overlaylib.h"
#include "core/tree/Treehandlerlib.h"

#include <random>

inline void GrowTree(TreeHandler &Tree, int Nodes, float Extent)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> step(-6, 6), unit(0, 1);
    Tree.Clear();
    TreeOverlay *tip = Tree.AddNode(Extent / 2, Extent / 2, 30, 4, nullptr);
    for (int i = 1; i < Nodes; i++) {
        if (unit(rng) < 0.03f) // start a branch somewhere earlier
            tip = Tree.Node(int(unit(rng) * float(i - 1)));
        auto clamp = [&](float v, float hi) { return v < 0 ? 0 : v > hi ? hi : v; };
        tip = Tree.AddNode(clamp(tip->X() + step(rng), Extent), clamp(tip->Y() + step(rng), Extent),
                           clamp(tip->Z() + step(rng) / 6, 59), 1 + 2 * unit(rng), tip);
        tip->Type = 2 + int(unit(rng) * 3);
    }
}
