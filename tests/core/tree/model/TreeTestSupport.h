#pragma once
// Small trees for the tree tests, built from a compact description.
#include "core/tree/Treehandlerlib.h"

#include <string>
#include <vector>

namespace treetest {
struct NodeSpec {
    float X, Y, Z, Radius;
    int Parent; // list index, -1 for a root
    int Type = 3;
    int State = 0;
};

// Builds the nodes in order and links them by list index (forward links allowed).
inline void Build(TreeHandler &tree, const std::vector<NodeSpec> &specs)
{
    tree.Clear();
    for (const NodeSpec &s : specs) {
        TreeOverlay *n = tree.AddNode(s.X, s.Y, s.Z, s.Radius, nullptr);
        n->Type = s.Type;
        n->State = s.State;
    }
    for (size_t i = 0; i < specs.size(); ++i)
        if (specs[i].Parent >= 0)
            tree.Node(int(i))->Parent = tree.Node(specs[i].Parent);
    tree.RecountChildren();
    for (int i = 0; i < tree.NodeCount(); ++i)
        tree.Node(i)->UpdateLength();
}

// A chain along x: node i at (i, 0, 0) with radius 1, parent i - 1.
inline void Chain(TreeHandler &tree, int count)
{
    std::vector<NodeSpec> specs;
    for (int i = 0; i < count; ++i)
        specs.push_back({float(i), 0, 0, 1, i - 1});
    Build(tree, specs);
}

// Parent list indices in list order (-1 for roots, -2 for a parent outside the list).
inline std::vector<int> Parents(const TreeHandler &tree)
{
    std::vector<int> out;
    for (int i = 0; i < tree.NodeCount(); ++i) {
        TreeOverlay *p = tree.Node(i)->Parent;
        out.push_back(p ? (tree.IndexOf(p) >= 0 ? tree.IndexOf(p) : -2) : -1);
    }
    return out;
}

inline std::vector<int> ChildCounts(const TreeHandler &tree)
{
    std::vector<int> out;
    for (int i = 0; i < tree.NodeCount(); ++i)
        out.push_back(tree.Node(i)->ChildCount);
    return out;
}

inline std::vector<float> Xs(const TreeHandler &tree)
{
    std::vector<float> out;
    for (int i = 0; i < tree.NodeCount(); ++i)
        out.push_back(tree.Node(i)->X());
    return out;
}

// Indices of the selected nodes.
inline std::vector<int> Selected(const TreeHandler &tree)
{
    std::vector<int> out;
    for (int i = 0; i < tree.NodeCount(); ++i)
        if (tree.Node(i)->State == 2)
            out.push_back(i);
    return out;
}

inline void Select(TreeHandler &tree, const std::vector<int> &indices)
{
    tree.DeselectAll();
    for (int i : indices)
        tree.Node(i)->State = 2;
}
} // namespace treetest
