/*
 * Builds small trees node by node and reads computed measures back by property name. A test adds
 * its nodes, parents first, then constructs NeuronData from the tree and options and looks values
 * up through the short accessors.
 */
#pragma once
// Small trees and options for the morphometric tests.
#include "analysis/Neurondata.h"
#include "analysis/Optiondata.h"
#include "core/tree/Treehandlerlib.h"

#include <cmath>
#include <vector>

namespace analysistest
{
inline OptionData DefaultOptions()
{
    OptionData o;
    o.SetDefaults();
    return o;
}

// Adds a node of the given SWC type.
inline TreeOverlay *Add(TreeHandler &tree, float x, float y, float z, float radius, TreeOverlay *parent,
                        int type = 3)
{
    // AddNode takes a radius, so a test that reasons in diameters passes half.
    TreeOverlay *node = tree.AddNode(x, y, z, radius, parent);
    node->Type = type;
    return node;
}

// The index i must lie below n.segCount.
inline float Seg(const NeuronData &n, int i, const char *name)
{
    return n.segs[i].props[name];
}
inline float Cable(const NeuronData &n, int i, const char *name)
{
    return n.cables[i].props[name];
}
inline float Fork(const NeuronData &n, int i, const char *name)
{
    return n.forks[i].props[name];
}
inline float Neuron(NeuronData &n, const char *name)
{
    return n.neuronProps[name];
}
inline bool Has(const PropertyMap &props, const char *name)
{
    // Counting only looks, so asking about a name adds no entry for it.
    return props.count(name) != 0;
}
} // namespace analysistest
