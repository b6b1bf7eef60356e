#pragma once
// Computes every morphometric property of one reconstruction tree: segments, cables, forks and the
// neuron. Each step is one linear pass (no per-node recursion, no walk to the root per node), so
// long chains and large trees take time in proportion to their size. The steps that reach across
// the tree read small per-node arrays rather than the records, which keeps them in the cache.
#include "analysis/Neurondata.h"

#include <functional>
#include <vector>

class TreeHandler;

class StatCalc
{
public:
    // Reads the tree (every node's order key becomes its list position, every cached segment
    // length is refreshed) and computes everything. Report, when given, hears the share done (0 to
    // 1) after each step; it may throw to stop the computation, which changes nothing but those
    // keys and cached lengths.
    StatCalc(TreeHandler *tree, OptionData *options, bool selectedOnly,
             const std::function<void(float)> &Report = {});
    StatCalc(const StatCalc &) = delete;
    StatCalc &operator=(const StatCalc &) = delete;

    // Frees the three arrays.
    void DeleteArrays();

    struct Vector {
        double x, y, z;
    };
    // The angle at A between A->B and A->C in degrees, NoValue when either arm has no length.
    static float Angle(const segData &A, const segData &B, const segData &C);
    // The unit normal of the plane through three points; (-1, -1, -1) when they span no plane.
    static Vector PlaneNormal(const segData &P0, const segData &P1, const segData &P2);

    int segCount = 0;
    int cableCount = 0;
    int forkCount = 0;
    std::vector<forkData> forks;
    std::vector<cableData> cables;
    std::vector<segData> segs;
    PropertyMap neuronProps;
    OptionData *options;
    int rootSeg = -1;
    TreeHandler *tree;
    bool selectedOnly;

private:
    // One tree node as the computation reads it.
    struct Node {
        float x, y, z, radius, length;
        int type;
        int parent; // list index, -1 for a root
        bool selected;
    };

    void ReadTree();
    void CreateSegments();
    std::vector<AnsiString> NameCables();
    void FillSegments(const std::vector<AnsiString> &names, std::vector<int> &counters);
    void SetInclusion();
    void CalcSegProps();
    void CreateCables(const std::vector<AnsiString> &names, const std::vector<int> &counters);
    void FillCableSegments();
    void CalcCableProps();
    std::vector<int> FindForks();
    void CreateForks(const std::vector<int> &bifurcations);
    void CalcForkProps();
    void PropagateInclusion();
    void CalcNeuronProps();
    // The number of terminal segments at or below every segment, into terminals.
    void CountTerminals();

    int ChildCount(int i) const
    {
        return childStart[static_cast<size_t>(i) + 1] - childStart[static_cast<size_t>(i)];
    }
    int Child(int i, int k) const
    {
        return childList[static_cast<size_t>(childStart[static_cast<size_t>(i)] + k)];
    }
    // The far end of the cable that starts at a daughter segment.
    int FarEnd(int daughter) const;
    float AngleAt(int a, int b, int c) const;
    Vector PlaneNormalAt(int p0, int p1, int p2) const;
    // A segment's value of a property that the computation gave it, or, for a segment it gave
    // none (a root, a node no root reaches), the record's own entry (which the lookup inserts).
    float SegValue(int i, const std::vector<float> &values, const PropertyName &name);
    static float RallsPowerConstant(double dp, double d0, double d1);

    OptionData fallbackOptions; // the defaults, used when no options are given
    // Scratch of the computation, freed at its end.
    std::vector<Node> nodes;
    std::vector<int> childStart; // children of node i: childList[childStart[i] .. childStart[i + 1])
    std::vector<int> childList;
    std::vector<int> cableOf;    // per node, its cable or -1
    std::vector<int> cableEnd;   // per cable, its most distal segment
    std::vector<int> cableStart; // per cable, its most proximal segment
    std::vector<int> visit;      // the nodes the roots reach, every parent before its children
    std::vector<char> measured;  // per node, whether it received segment measures
    std::vector<float> branchOrder, pathDistance, euclidianDistance, segArea, segVolume;
    std::vector<int> terminals;
};
