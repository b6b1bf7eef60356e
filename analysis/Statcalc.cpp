/*
 * Builds a full morphometric analysis of a tree of nodes inside the constructor, which runs the
 * steps in a fixed order because each one reads what earlier ones stored. Nodes are copied into a
 * flat array and each becomes a segment; unbranched runs of segments form cables, and non-root
 * nodes with several children form forks. Measures then go into property maps at segment, cable,
 * fork and whole-neuron level, with NoValue where a measure is undefined. Work arrays share the
 * node index and are freed at the end, while segments, cables and forks stay and point into one
 * another, so those vectors must not be resized once filled.
 */
#include "analysis/Statcalc.h"

#include "core/tree/Treehandlerlib.h"

#include <algorithm>
#include <cmath>

// The property names, looked up once: the computation sets millions of values.
namespace prop
{
const PropertyName Asymmetry("Asymmetry");
const PropertyName BranchOrder("Branch Order");
const PropertyName BurkesCableTaper("Burkes Cable Taper");
const PropertyName BurkesSegTaper("Burkes Seg Taper");
const PropertyName CableContraction("Cable Contraction");
const PropertyName CableEuclidianDistance("Cable Euclidian Distance");
const PropertyName CableEuclidianLength("Cable Euclidian Length");
const PropertyName CableFragmentation("Cable Fragmentation");
const PropertyName CablePathDistance("Cable Path Distance");
const PropertyName CablePathLength("Cable Path Length");
const PropertyName ContractionOfNeuron("Contraction of Neuron");
const PropertyName DaughterRatio("Daughter Ratio");
const PropertyName DiameterRatio("Diameter Ratio");
const PropertyName HillmansCableTaper("Hillmans Cable Taper");
const PropertyName HillmansSegTaper("Hillmans Seg Taper");
const PropertyName LocalAmplitudeAngle("Local Amplitude Angle");
const PropertyName LocalBifurcationTilt("Local Bifurcation Tilt");
const PropertyName LocalBifurcationTorque("Local Bifurcation Torque");
const PropertyName NumberOfBifurcations("Number of Bifurcations");
const PropertyName NumberOfCables("Number of Cables");
const PropertyName NumberOfSegments("Number of Segments");
const PropertyName NumberOfStems("Number of Stems");
const PropertyName NumberOfTerminals("Number of Terminals");
const PropertyName RallsPowerConstant("Ralls Power Constant");
const PropertyName RallsPowerCorrection("Ralls Power Correction");
const PropertyName RemoteAmplitudeAngle("Remote Amplitude Angle");
const PropertyName RemoteBifurcationTilt("Remote Bifurcation Tilt");
const PropertyName RemoteBifurcationTorque("Remote Bifurcation Torque");
const PropertyName SegArea("Seg Area");
const PropertyName SegDiameter("Seg Diameter");
const PropertyName SegEuclidianDistance("Seg Euclidian Distance");
const PropertyName SegLength("Seg Length");
const PropertyName SegPathDistance("Seg Path Distance");
const PropertyName SegVolume("Seg Volume");
const PropertyName TotalArea("Total Area");
const PropertyName TotalVolume("Total Volume");
} // namespace prop

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double degreesPerRadian = 180.0 / pi;

// A negative index would turn into a huge one here, so callers test for -1 (no parent, no cable,
// no fork) before they convert.
inline size_t At(int i)
{
    return static_cast<size_t>(i);
}

// A negative diameter raised to a power keeps its sign, so no power here is undefined.
double SignedPow(double base, double exponent)
{
    // With base -2 and exponent 0.5 this gives -1.414, where std::pow alone would return NaN; with
    // exponent 2 it gives -4 rather than 4.
    return base < 0 ? -std::pow(-base, exponent) : std::pow(base, exponent);
}

// arccos in degrees of a cosine that rounding may have pushed just outside [-1, 1].
float AngleFromCosine(double cosine)
{
    return static_cast<float>(std::acos(std::clamp(cosine, -1.0, 1.0)) * degreesPerRadian);
}

// Angle between two arms that leave a common point, from their dot product divided by both
// lengths. Arms (1,0,0) and (0,2,0) give 0 / 2, hence 90 degrees. An arm of zero length has no
// direction, so the result is NoValue.
float AngleBetweenArms(double ux, double uy, double uz, double vx, double vy, double vz)
{
    const double lengths = std::sqrt(ux * ux + uy * uy + uz * uz) * std::sqrt(vx * vx + vy * vy + vz * vz);
    if (lengths == 0)
        return NoValue;
    return AngleFromCosine((ux * vx + uy * vy + uz * vz) / lengths);
}

StatCalc::Vector NormalOf(double ax, double ay, double az, double bx, double by, double bz)
{
    const StatCalc::Vector n{ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (length == 0)
        return {-1, -1, -1};
    return {n.x / length, n.y / length, n.z / length};
}

// Exact comparison is enough, since the marker is stored as the literal -1 and not calculated.
bool IsMarker(const StatCalc::Vector &v)
{
    return v.x == -1 && v.y == -1 && v.z == -1;
}

// Compares two planes through their normals. The result runs from 0 to 180 degrees, so it depends
// on which way each normal points and therefore on the order of the points that produced it.
float AngleBetween(const StatCalc::Vector &n, const StatCalc::Vector &m)
{
    if (IsMarker(n) || IsMarker(m))
        return NoValue;
    const double denominator =
        std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) * std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    if (denominator == 0)
        return NoValue;
    return AngleFromCosine((n.x * m.x + n.y * m.y + n.z * m.z) / denominator);
}
} // namespace

// The options are written to as well as read: naming the cables changes the counters in their type
// list. A caller that passes its own options will find those counters altered afterwards.
StatCalc::StatCalc(TreeHandler *tree, OptionData *options, bool selectedOnly,
                   const std::function<void(float)> &Report)
    : options(options ? options : &fallbackOptions), tree(tree), selectedOnly(selectedOnly)
{
    // The pointer already refers to the member at this point; its contents have to be filled
    // before the first step that reads the type list or the power settings.
    if (!options)
        fallbackOptions.SetDefaults();
    // The steps take about the same time each on a large tree.
    constexpr int Steps = 13;
    int step = 0;
    // An empty std::function throws when called, so the test lets a caller do without progress
    // reports.
    auto done = [&] {
        if (Report)
            Report(float(++step) / float(Steps));
    };
    ReadTree();
    done();
    CreateSegments();
    std::vector<AnsiString> names = NameCables();
    // One running count per cable: FillSegments raises them while numbering the segments, and
    // CreateCables then takes the totals as cable sizes. They can only be sized once NameCables
    // has set the number of cables.
    std::vector<int> counters(At(cableCount), 0);
    done();
    FillSegments(names, counters);
    done();
    SetInclusion();
    CalcSegProps();
    done();
    CreateCables(names, counters);
    done();
    FillCableSegments();
    done();
    CalcCableProps();
    done();
    std::vector<int> bifurcations = FindForks();
    done();
    CreateForks(bifurcations);
    done();
    CalcForkProps();
    done();
    // Needs the segment-to-cable and segment-to-fork links made above, and has to precede the
    // neuron totals, which skip cables and forks by their included flag.
    PropagateInclusion();
    done();
    CalcNeuronProps();
    done();

    // The scratch is not needed beyond the computation.
    std::vector<Node>().swap(nodes);
    // Swapping with an empty temporary gives the memory back, which clear() would not do. From
    // here on the methods that take node indices have nothing to read; Angle and PlaneNormal still
    // work because segments keep their own coordinates.
    for (std::vector<int> *v :
         {&childStart, &childList, &cableOf, &cableEnd, &cableStart, &visit, &terminals})
        std::vector<int>().swap(*v);
    std::vector<char>().swap(measured);
    for (std::vector<float> *v : {&branchOrder, &pathDistance, &euclidianDistance, &segArea, &segVolume})
        std::vector<float>().swap(*v);
}

// Turns parent pointers into positions in the flat array, with -1 for a root. It writes to the
// tree too, by renumbering every node's OrderKey and refreshing its length. A null tree gives zero
// nodes, and the later steps then run over empty arrays.
void StatCalc::ReadTree()
{
    const int n = tree ? tree->NodeCount() : 0;
    nodes.resize(At(n));
    // The analysis numbers the nodes it reads; the numbers also find each parent's position.
    for (int i = 0; i < n; ++i)
        tree->Node(i)->OrderKey = i;
    for (int i = 0; i < n; ++i) {
        TreeOverlay *t = tree->Node(i);
        int parent = -1;
        if (t->Parent) {
            // A parent outside this tree's list may carry any OrderKey, even one in range.
            // Checking that the node at that position really is the parent avoids linking to an
            // unrelated node; if it is not, the child is treated as a root.
            const int k = t->Parent->OrderKey;
            if (k >= 0 && k < n && tree->Node(k) == t->Parent)
                parent = k;
        }
        // Moves, scaling and rotations leave the cached lengths stale: refresh them first.
        t->UpdateLength();
        // A root gets length 0 whatever its node holds, as there is no parent to measure from.
        nodes[At(i)] = {t->X(),  t->Y(), t->Z(),       t->Radius(), parent >= 0 ? t->SegmentLength : 0.0f,
                        t->Type, parent, t->State != 0};
    }
}

// A fork points to its segment and cable, and a segment to its fork, so the three arrays are
// dropped together. Pointers into them that a caller has kept are invalid afterwards; the neuron
// totals remain.
void StatCalc::DeleteArrays()
{
    std::vector<forkData>().swap(forks);
    std::vector<cableData>().swap(cables);
    std::vector<segData>().swap(segs);
}

void StatCalc::CreateSegments()
{
    // Segments take their final number here. Later steps store addresses of elements of this
    // vector, which growing it would invalidate.
    segCount = static_cast<int>(nodes.size());
    segs.resize(nodes.size());
    for (int i = 0; i < segCount; ++i)
        segs[At(i)].index = i;

    // Children from the parent links, each in list order: one counting pass and one filling pass
    // (the child count is what the links say, whatever a node's stored count holds).
    childStart.assign(nodes.size() + 1, 0);
    // Counts go one slot past the parent, so that the running sum turns them into start positions.
    // Parents -1, 0, 0, 1 give counts 0, 2, 1, 0, 0 and starts 0, 2, 3, 3, 3: node 0 owns list
    // positions 0 and 1, node 1 owns position 2, the others none.
    for (const Node &n : nodes)
        if (n.parent >= 0)
            ++childStart[At(n.parent) + 1];
    for (size_t i = 1; i < childStart.size(); ++i)
        childStart[i] += childStart[i - 1];
    childList.assign(At(childStart.back()), 0);
    // Write positions are a separate copy because childStart itself must keep the range starts for
    // later child lookups.
    std::vector<int> next(childStart.begin(), childStart.end() - 1);
    for (int i = 0; i < segCount; ++i) {
        const int p = nodes[At(i)].parent;
        if (p >= 0)
            childList[At(next[At(p)]++)] = i;
    }
}

// Numbers the cables by their distal ends, in list order, and labels the nodes that belong to
// each. Take a chain 0-1-2 whose node 2 has children 3 and 4: cable 0 is {2, 1, 0}, cable 1 is {3}
// and cable 2 is {4}. A root with one child thus joins a cable, while a root with several keeps
// the label -1.
std::vector<AnsiString> StatCalc::NameCables()
{
    // The counters live in the options, which can outlast one analysis, so without this reset the
    // names would continue from the previous numbering.
    for (morphType &t : options->Types)
        t.nameCounter = 0;
    cableOf.assign(nodes.size(), -1);
    // With several roots the last one in the list is kept.
    for (int i = 0; i < segCount; ++i)
        if (nodes[At(i)].parent < 0)
            rootSeg = i;

    std::vector<AnsiString> names;
    for (int i = 0; i < segCount; ++i) {
        const Node &node = nodes[At(i)];
        // A cable ends at a tip or a branching node. Nodes with one child are picked up by the
        // walk from the end below them.
        if (node.parent < 0 || ChildCount(i) == 1)
            continue;
        const int c = cableCount++;
        // Cables whose type matches no entry share this name and get no number.
        AnsiString name = "ErroneousType_";
        // The loop does not stop at a match: if two entries carry the same type number, both
        // counters advance and the later entry gives the name.
        for (morphType &t : options->Types) {
            if (t.number == node.type) {
                ++t.nameCounter;
                name = t.name + IntToStr(t.nameCounter);
            }
        }
        names.push_back(name);
        cableEnd.push_back(i);
        cableOf[At(i)] = c;
        // Up through every ancestor with exactly one child. A node is labelled once, so a cycle of
        // parent links cannot keep the walk going.
        for (int a = node.parent; a >= 0 && ChildCount(a) == 1 && cableOf[At(a)] < 0; a = nodes[At(a)].parent)
            cableOf[At(a)] = c;
    }
    return names;
}

// Fills in what follows from a segment's own node, and numbers segments within their cable from 1
// in list order. When parents are stored first, number 1 is the most proximal segment. Segments
// outside every cable are named "soma" whatever their type.
void StatCalc::FillSegments(const std::vector<AnsiString> &names, std::vector<int> &counters)
{
    for (int i = 0; i < segCount; ++i) {
        segData &s = segs[At(i)];
        const Node &node = nodes[At(i)];
        s.cable = cableOf[At(i)];
        if (s.cable >= 0) {
            int &counter = counters[At(s.cable)];
            ++counter;
            s.name = names[At(s.cable)] + "_" + IntToStr(counter);
        } else {
            s.name = "soma";
        }
        s.x = node.x;
        s.y = node.y;
        s.z = node.z;
        s.diameter = node.radius * 2;
        // Room for the diameter set here and the up to eight values CalcSegProps adds.
        s.props.reserve(9);
        s.props[prop::SegDiameter] = s.diameter;
        s.type = node.type;
        s.parent = node.parent >= 0 ? &segs[At(node.parent)] : nullptr;
        s.childCount = ChildCount(i);
        s.children.reserve(At(s.childCount));
        for (int k = 0; k < s.childCount; ++k)
            s.children.push_back(&segs[At(Child(i, k))]);
    }
}

void StatCalc::SetInclusion()
{
    // Without the selection restriction every segment counts, so the tree's selection has no
    // effect on the results.
    for (int i = 0; i < segCount; ++i)
        segs[At(i)].included = !selectedOnly || nodes[At(i)].selected;
}

void StatCalc::CalcSegProps()
{
    // Top-down from every root: a segment's branch order and path distance follow from its
    // parent's, and its Euclidean distance is measured from its own root. A list stored parents
    // first is already in that order; any other is put in it by one walk from the roots. Nodes
    // that no root reaches (a cycle of parent links) get no measures.
    visit.reserve(nodes.size());
    bool parentsFirst = true;
    // A root's -1 is below every position and passes the test. The loop ends at the first node
    // stored ahead of its parent.
    for (int i = 0; i < segCount && parentsFirst; ++i)
        parentsFirst = nodes[At(i)].parent < i;
    if (parentsFirst) {
        for (int i = 0; i < segCount; ++i)
            visit.push_back(i);
    } else {
        // An explicit stack copes with long chains that would exhaust recursion. No visited flag
        // is needed: a node has one parent, so it is pushed once, and every parent in a cycle lies
        // in the cycle, so no root leads into one.
        std::vector<int> stack;
        for (int r = 0; r < segCount; ++r) {
            if (nodes[At(r)].parent >= 0)
                continue;
            stack.push_back(r);
            while (!stack.empty()) {
                const int v = stack.back();
                stack.pop_back();
                visit.push_back(v);
                for (int k = 0; k < ChildCount(v); ++k)
                    stack.push_back(Child(v, k));
            }
        }
    }

    // Stays 0 for roots and unreached nodes. SegValue uses this flag to tell a calculated 0 from a
    // missing measure.
    measured.assign(nodes.size(), 0);
    branchOrder.assign(nodes.size(), 0);
    pathDistance.assign(nodes.size(), 0);
    euclidianDistance.assign(nodes.size(), 0);
    segArea.assign(nodes.size(), 0);
    segVolume.assign(nodes.size(), 0);
    std::vector<double> path(nodes.size(), 0); // summed in double, stored as float
    std::vector<int> rootOf(nodes.size(), -1);
    for (const int v : visit) {
        const size_t vi = At(v);
        const Node &node = nodes[vi];
        if (node.parent < 0) {
            rootOf[vi] = v;
            continue;
        }
        const size_t p = At(node.parent);
        // The order rises by one below a node with several children and is otherwise inherited. In
        // a chain 0-1-2 where 2 splits into 3 and 4, nodes 1 and 2 have order 0, and 3 and 4 have
        // order 1. Direct children of a branching root start at 1.
        const int order = static_cast<int>(branchOrder[p]) + (ChildCount(node.parent) > 1 ? 1 : 0);
        path[vi] = path[p] + node.length;
        rootOf[vi] = rootOf[p];
        const Node &root = nodes[At(rootOf[vi])];
        const double tx = static_cast<double>(root.x) - node.x;
        const double ty = static_cast<double>(root.y) - node.y;
        const double tz = static_cast<double>(root.z) - node.z;
        const double L = node.length;
        const double d = node.radius * 2.0f;
        const double dp = nodes[p].radius * 2.0f;
        measured[vi] = 1;
        branchOrder[vi] = static_cast<float>(order);
        pathDistance[vi] = static_cast<float>(path[vi]);
        euclidianDistance[vi] = static_cast<float>(std::sqrt(tx * tx + ty * ty + tz * tz));
        // A segment is treated as a cylinder of its own diameter, without its end faces; the
        // parent's diameter plays no part. Length 10 and diameter 2 give an area of 62.83 and a
        // volume of 31.42.
        segArea[vi] = static_cast<float>(L * pi * d);
        segVolume[vi] = static_cast<float>(L * (d * 0.5) * pi * (d * 0.5));

        // Set in name order, so each value is appended to the map.
        PropertyMap &props = segs[vi].props;
        props[prop::BranchOrder] = branchOrder[vi];
        // Burkes taper divides by the length, so a segment of length 0 gets neither taper entry. A
        // missing diameter gives 0 for both. With length 10, diameter 2 and parent diameter 4,
        // Burkes is -0.2 and Hillmans is 2.
        if (L != 0) {
            const bool noDiameter = d == 0 || dp == 0;
            props[prop::BurkesSegTaper] = noDiameter ? 0.0f : static_cast<float>((d - dp) / L);
            props[prop::HillmansSegTaper] = noDiameter ? 0.0f : static_cast<float>(dp / d);
        }
        props[prop::SegArea] = segArea[vi];
        props[prop::SegEuclidianDistance] = euclidianDistance[vi];
        props[prop::SegLength] = static_cast<float>(L);
        props[prop::SegPathDistance] = pathDistance[vi];
        props[prop::SegVolume] = segVolume[vi];
    }
}

void StatCalc::CreateCables(const std::vector<AnsiString> &names, const std::vector<int> &counters)
{
    // Sized once, since forks will hold addresses of these elements.
    cables.resize(At(cableCount));
    for (size_t c = 0; c < cables.size(); ++c) {
        cables[c].name = names[c];
        cables[c].segCount = counters[c];
        cables[c].segs.reserve(At(counters[c]));
        cables[c].props.reserve(10);
        cables[c].props[prop::CableFragmentation] = static_cast<float>(counters[c]);
    }
}

// Lists each cable from its distal end upwards, so the front of the list is the end node and the
// back the most proximal segment. The position of that last one goes to cableStart, from which
// later steps reach the node above the cable.
void StatCalc::FillCableSegments()
{
    cableStart.resize(cables.size());
    for (size_t c = 0; c < cables.size(); ++c) {
        cableData &cable = cables[c];
        // From the distal end up through the cable's own segments; never more than it holds.
        int last = cableEnd[c];
        for (int v = last; v >= 0 && cableOf[At(v)] == static_cast<int>(c) &&
                           static_cast<int>(cable.segs.size()) < cable.segCount;
             v = nodes[At(v)].parent) {
            cable.segs.push_back(&segs[At(v)]);
            last = v;
        }
        cable.segCount = static_cast<int>(cable.segs.size());
        cableStart[c] = last;
    }
}

// Reads the flat array where a measure exists, which spares a map lookup. For a node without
// measures it goes through the property map, and the lookup itself adds an entry to that segment.
float StatCalc::SegValue(int i, const std::vector<float> &values, const PropertyName &name)
{
    return measured[At(i)] ? values[At(i)] : segs[At(i)].props[name];
}

void StatCalc::CalcCableProps()
{
    for (size_t c = 0; c < cables.size(); ++c) {
        cableData &cable = cables[c];
        // A cable holds at least its end node: walks from other ends label only nodes with one
        // child, so they cannot take it over. front() and back() therefore have an element to
        // return.
        cable.finalSeg = cable.segs.front();
        cable.initialSeg = cable.segs.back();
        const int f = cableEnd[c];
        const int first = cableStart[c];
        // Measuring begins at the node above the cable, so the link from the branching point to
        // the first own segment is included. For a cable {3} below node 2, the path length is the
        // length of segment 3. A cable that contains the root has nothing above it and begins at
        // the root itself.
        const int s = nodes[At(first)].parent >= 0 ? nodes[At(first)].parent : first;
        const Node &F = nodes[At(f)];
        const Node &S = nodes[At(s)];

        const double dx = static_cast<double>(F.x) - S.x;
        const double dy = static_cast<double>(F.y) - S.y;
        const double dz = static_cast<double>(F.z) - S.z;
        const float euclidianLength = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
        const float pathLength =
            static_cast<float>(static_cast<double>(SegValue(f, pathDistance, prop::SegPathDistance)) -
                               SegValue(s, pathDistance, prop::SegPathDistance));
        float burkes = NoValue, hillmans = NoValue;
        // Both tapers stay NoValue when the cable's first own segment has no radius. Burkes also
        // needs ends that lie apart, and Hillmans two nonzero diameters. From diameter 4 down to 1
        // over a distance of 10, Burkes is -0.3 and Hillmans 0.25.
        if (nodes[At(first)].radius != 0) {
            const double dS = S.radius * 2.0f;
            const double dF = F.radius * 2.0f;
            if (euclidianLength != 0)
                burkes = static_cast<float>((dF - dS) / euclidianLength);
            if (dS != 0 && dF != 0)
                hillmans = static_cast<float>(dF / dS);
        }
        // Set in name order, so each value is appended to the map.
        PropertyMap &props = cable.props;
        props[prop::BranchOrder] = SegValue(f, branchOrder, prop::BranchOrder);
        props[prop::BurkesCableTaper] = burkes;
        // Straight distance over path distance: ends 8 apart along a path of 10 give 0.8.
        props[prop::CableContraction] =
            pathLength == 0 ? NoValue : static_cast<float>(static_cast<double>(euclidianLength) / pathLength);
        // The two distances from the root are taken where the cable begins, whereas the branch
        // order above is that of its distal end.
        props[prop::CableEuclidianDistance] = SegValue(s, euclidianDistance, prop::SegEuclidianDistance);
        props[prop::CableEuclidianLength] = euclidianLength;
        props[prop::CablePathDistance] = SegValue(s, pathDistance, prop::SegPathDistance);
        props[prop::CablePathLength] = pathLength;
        props[prop::HillmansCableTaper] = hillmans;
        cable.isTerminal = ChildCount(f) == 0;
    }
}

// Returns fork nodes in ascending order. Requiring a parent and at least two children is what lets
// CalcForkProps use the parent and the first two children unchecked. A branching root is therefore
// no fork.
std::vector<int> StatCalc::FindForks()
{
    std::vector<int> bifurcations;
    for (int i = 0; i < segCount; ++i)
        if (nodes[At(i)].parent >= 0 && ChildCount(i) > 1)
            bifurcations.push_back(i);
    forkCount = static_cast<int>(bifurcations.size());
    return bifurcations;
}

void StatCalc::CreateForks(const std::vector<int> &bifurcations)
{
    forks.resize(bifurcations.size());
    // One slot per cable is enough: only a cable's end node can have several children, so a cable
    // holds at most one fork.
    std::vector<int> forkOfCable(cables.size(), -1);
    std::vector<int> forkAt(nodes.size(), -1);
    for (size_t i = 0; i < forks.size(); ++i) {
        const int b = bifurcations[i];
        segData &seg = segs[At(b)];
        forks[i].seg = &seg;
        seg.fork = &forks[i];
        forkAt[At(b)] = static_cast<int>(i);
        forks[i].cable = cableOf[At(b)] >= 0 ? &cables[At(cableOf[At(b)])] : nullptr;
        if (cableOf[At(b)] >= 0)
            forkOfCable[At(cableOf[At(b)])] = static_cast<int>(i);
    }

    // g is a daughter of f when g's cable hangs from f's cable; f's parent fork is the fork at the
    // segment above f's cable. Both are collected in one pass (daughters in ascending order), then
    // applied as a scan over the forks in index order would meet them: it stops once two
    // daughters and the parent are set, so a later daughter replaces the second only before that.
    std::vector<int> daughterOf(forks.size(), -1), parentOf(forks.size(), -1);
    std::vector<int> daughterStart(forks.size() + 1, 0);
    for (size_t g = 0; g < forks.size(); ++g) {
        const int c = cableOf[At(bifurcations[g])];
        // The node from which this fork's cable hangs; -1 when the cable contains a root, in which
        // case the fork has neither a parent nor a place as a daughter.
        const int above = c >= 0 ? nodes[At(cableStart[At(c)])].parent : -1;
        if (above < 0)
            continue;
        if (cableOf[At(above)] >= 0) {
            const int f = forkOfCable[At(cableOf[At(above)])];
            // With cyclic parent links a cable can hang from itself, and a fork must not become
            // its own daughter.
            if (f >= 0 && At(f) != g) {
                daughterOf[g] = f;
                ++daughterStart[At(f) + 1];
            }
        }
        // A branching root is not in forkAt, so forks directly below it keep -1 and end up without
        // a parent fork.
        if (forkAt[At(above)] >= 0 && At(forkAt[At(above)]) != g)
            parentOf[g] = forkAt[At(above)];
    }
    // The same counting scheme as for the children of a node; filling in index order keeps each
    // fork's daughters ascending, which the binary search below depends on.
    for (size_t f = 1; f < daughterStart.size(); ++f)
        daughterStart[f] += daughterStart[f - 1];
    std::vector<int> daughters(At(daughterStart.back()));
    std::vector<int> fill(daughterStart.begin(), daughterStart.end() - 1);
    for (size_t g = 0; g < forks.size(); ++g)
        if (daughterOf[g] >= 0)
            daughters[At(fill[At(daughterOf[g])]++)] = static_cast<int>(g);

    for (size_t f = 0; f < forks.size(); ++f) {
        forkData &fork = forks[f];
        const auto first = daughters.begin() + daughterStart[f];
        const auto last = daughters.begin() + daughterStart[f + 1];
        const int parent = parentOf[f];
        if (parent >= 0)
            fork.parentFork = &forks[At(parent)];
        if (first == last)
            continue;
        fork.daughter1 = &forks[At(*first)];
        if (last - first < 2)
            continue;
        // The scan stops at the later of the second daughter and the parent (or runs to the end).
        const auto stop =
            parent < 0 ? last : std::upper_bound(first + 1, last, std::max(*(first + 1), parent));
        // Take daughters 4, 7 and 9. With parent 8 the scan is complete at 8, so 7 stays the
        // second daughter; with parent 12 or no parent it also meets 9, which replaces 7. The
        // search starts at the second daughter, so the result cannot fall back to the first.
        fork.daughter2 = &forks[At(*(stop - 1))];
    }
}

// Stores for each node the number of tips at or below it, where a tip counts itself. It relies on
// the visiting order from CalcSegProps, whose length also shows whether every node was reached
// from a root.
void StatCalc::CountTerminals()
{
    terminals.assign(nodes.size(), 0);
    if (visit.size() == nodes.size()) {
        // Every node hangs from a root: children before parents is the top-down order reversed.
        for (auto it = visit.rbegin(); it != visit.rend(); ++it) {
            const size_t v = At(*it);
            if (ChildCount(*it) == 0)
                terminals[v] = 1;
            if (nodes[v].parent >= 0)
                terminals[At(nodes[v].parent)] += terminals[v];
        }
        return;
    }
    // Parent links with cycles: a post-order over every node without recursion, where a child
    // still on the walk counts nothing, so every count is finite.
    std::vector<char> state(nodes.size(), 0); // 0 new, 1 on the walk, 2 done
    std::vector<std::pair<int, int>> stack;   // node, next child position
    for (int start = 0; start < segCount; ++start) {
        if (state[At(start)])
            continue;
        stack.emplace_back(start, 0);
        state[At(start)] = 1;
        while (!stack.empty()) {
            auto &[v, next] = stack.back();
            if (next < ChildCount(v)) {
                // The child position is advanced before the push, because emplace_back may move
                // the stack's storage and leave both references dangling. Neither is used again
                // before the next round fetches them anew.
                const int c = Child(v, next++);
                if (state[At(c)] == 0) {
                    state[At(c)] = 1;
                    stack.emplace_back(c, 0);
                }
                continue;
            }
            int sum = ChildCount(v) == 0 ? 1 : 0;
            // Children are added only once finished; one still on the walk is an ancestor reached
            // through a cycle and has no count yet.
            for (int k = 0; k < ChildCount(v); ++k)
                if (state[At(Child(v, k))] == 2)
                    sum += terminals[At(Child(v, k))];
            terminals[At(v)] = sum;
            state[At(v)] = 2;
            stack.pop_back();
        }
    }
}

// A is the vertex and the arms run to B and C. Coordinates are widened before subtracting, so the
// difference is not rounded to float.
float StatCalc::Angle(const segData &A, const segData &B, const segData &C)
{
    return AngleBetweenArms(static_cast<double>(B.x) - A.x, static_cast<double>(B.y) - A.y,
                            static_cast<double>(B.z) - A.z, static_cast<double>(C.x) - A.x,
                            static_cast<double>(C.y) - A.y, static_cast<double>(C.z) - A.z);
}

// Normal of the plane through three points, with P0 as the common corner. Swapping P1 and P2
// reverses its direction; points on one line give the (-1,-1,-1) marker.
StatCalc::Vector StatCalc::PlaneNormal(const segData &P0, const segData &P1, const segData &P2)
{
    return NormalOf(static_cast<double>(P0.x) - P1.x, static_cast<double>(P0.y) - P1.y,
                    static_cast<double>(P0.z) - P1.z, static_cast<double>(P0.x) - P2.x,
                    static_cast<double>(P0.y) - P2.y, static_cast<double>(P0.z) - P2.z);
}

// The same angle as Angle, taken from node positions for use while the node array still exists.
float StatCalc::AngleAt(int a, int b, int c) const
{
    const Node &A = nodes[At(a)], &B = nodes[At(b)], &C = nodes[At(c)];
    return AngleBetweenArms(static_cast<double>(B.x) - A.x, static_cast<double>(B.y) - A.y,
                            static_cast<double>(B.z) - A.z, static_cast<double>(C.x) - A.x,
                            static_cast<double>(C.y) - A.y, static_cast<double>(C.z) - A.z);
}

StatCalc::Vector StatCalc::PlaneNormalAt(int p0, int p1, int p2) const
{
    const Node &P0 = nodes[At(p0)], &P1 = nodes[At(p1)], &P2 = nodes[At(p2)];
    return NormalOf(static_cast<double>(P0.x) - P1.x, static_cast<double>(P0.y) - P1.y,
                    static_cast<double>(P0.z) - P1.z, static_cast<double>(P0.x) - P2.x,
                    static_cast<double>(P0.y) - P2.y, static_cast<double>(P0.z) - P2.z);
}

// The next branching node or tip reached through this child, which is the child itself if it
// already is one. Remote angles use this point where local ones use the child.
int StatCalc::FarEnd(int daughter) const
{
    const int c = cableOf[At(daughter)];
    return c >= 0 ? cableEnd[At(c)] : daughter;
}

// At exponent 0 the parent's power is 1 and the daughters' sum is 2 for positive diameters; a
// thicker parent catches up as the exponent grows. The test at exponent 5 admits only forks where
// this has happened by then. A parent of 2 with two daughters of 1 gives 1, since 2^1 = 1 + 1.
float StatCalc::RallsPowerConstant(double dp, double d0, double d1)
{
    const float whole = static_cast<float>(SignedPow(dp, 5));
    const float parts = static_cast<float>(SignedPow(d0, 5) + SignedPow(d1, 5));
    if (!(whole >= parts && dp > d0 && dp > d1))
        return NoValue;
    // Bisection for e with dp^e = d0^e + d1^e; each power from a logarithm taken once.
    struct Power {
        // Sign and logarithm are kept apart so that negative diameters behave as in SignedPow; a
        // sign of 0 stands for diameter 0, whose logarithm is not finite.
        double sign, log;
        explicit Power(double d) : sign(d < 0 ? -1 : d > 0 ? 1 : 0), log(d != 0 ? std::log(std::fabs(d)) : 0)
        {
        }
        double operator()(double e) const { return sign == 0 ? 0 : sign * std::exp(e * log); }
    };
    const Power pp(dp), p0(d0), p1(d1);
    // Halving the range of 10 takes 14 rounds to get below 0.001, ending at about 0.0006.
    double lo = 0, hi = 10, mid;
    do {
        mid = lo + (hi - lo) * 0.5;
        if (pp(mid) > p0(mid) + p1(mid))
            hi = mid;
        else
            lo = mid;
    } while (lo + 0.001 < hi);
    // The test at 5 compares rounded floats, so the search can still settle slightly above 5; such
    // a result is dropped.
    return mid > 5 ? NoValue : static_cast<float>(mid);
}

// Uses the first two children of each fork; further ones do not enter its measures. It must run
// only once per analysis, because its last step lowers the first cable's segment count, which from
// then on differs from the length of that cable's list.
void StatCalc::CalcForkProps()
{
    CountTerminals();
    // Each fork's two planes, found once: a fork's torques compare them with its parent fork's.
    std::vector<Vector> localPlanes(forks.size()), remotePlanes(forks.size());
    for (size_t i = 0; i < forks.size(); ++i) {
        // Planes get a loop of their own because a parent fork can come later in the list than its
        // daughter.
        const int b = forks[i].seg->index;
        const int c0 = Child(b, 0), c1 = Child(b, 1);
        localPlanes[i] = PlaneNormalAt(b, c0, c1);
        remotePlanes[i] = PlaneNormalAt(b, FarEnd(c0), FarEnd(c1));
    }
    auto torque = [&](size_t f, const std::vector<Vector> &planes) {
        const forkData *parent = forks[f].parentFork;
        // Forks lie contiguously, so the distance from the first one is the parent's index. A fork
        // without a parent fork has torque 0, not NoValue.
        return parent ? AngleBetween(planes[f], planes[At(static_cast<int>(parent - forks.data()))]) : 0.0f;
    };

    for (size_t i = 0; i < forks.size(); ++i) {
        const int b = forks[i].seg->index;
        const int c0 = Child(b, 0), c1 = Child(b, 1);
        const int p = nodes[At(b)].parent;
        const int r0 = FarEnd(c0), r1 = FarEnd(c1);
        const double dp = nodes[At(b)].radius * 2.0f, d0 = nodes[At(c0)].radius * 2.0f,
                     d1 = nodes[At(c1)].radius * 2.0f;
        const int t0 = terminals[At(c0)], t1 = terminals[At(c1)];
        // Zero when both sides hold a single tip, which counts as symmetric. With 5 and 3 tips the
        // asymmetry is 2 / 6 = 0.33, with 3 and 1 it reaches 1.
        const int n = t0 + t1 - 2;
        const float constant = RallsPowerConstant(dp, d0, d1);
        float remoteTilt = NoValue;
        // The backward arm runs to the most proximal segment of the cable holding the fork's
        // parent node. Directly below a branching root that node has no cable, and the remote tilt
        // stays NoValue.
        if (cableOf[At(p)] >= 0) {
            const int q = cableStart[At(cableOf[At(p)])];
            remoteTilt = std::min(AngleAt(b, q, r0), AngleAt(b, q, r1));
        }

        // Set in name order, so each value is appended to the map.
        PropertyMap &props = forks[i].props;
        props.reserve(11);
        props[prop::Asymmetry] =
            n == 0 ? 0.0f : static_cast<float>(std::abs(t0 - t1)) / static_cast<float>(n);
        props[prop::DaughterRatio] =
            (d0 == 0 || d1 == 0) ? NoValue : static_cast<float>(std::min(d0, d1) / std::max(d0, d1));
        // Mean of the parent's ratio to either daughter: 4 over 2 and 4 over 4 give 1.5.
        props[prop::DiameterRatio] =
            (d0 == 0 || d1 == 0) ? NoValue : static_cast<float>((dp / d0 + dp / d1) * 0.5);
        props[prop::LocalAmplitudeAngle] = AngleAt(b, c0, c1);
        props[prop::LocalBifurcationTilt] = std::min(AngleAt(b, p, c0), AngleAt(b, p, c1));
        props[prop::LocalBifurcationTorque] = torque(i, localPlanes);
        props[prop::RallsPowerConstant] = constant;
        // The averaged exponent is known only when every fork has its constant, so that case is
        // left to a second pass after this loop.
        if (!options->get_PK_from_avg_rall) {
            double k = options->PKval;
            bool defined = true;
            if (options->get_PK_from_rall) {
                // A fork without a constant of its own has no correction either.
                defined = !IsNoValue(constant);
                k = constant;
            }
            // These two settings take precedence over a fork's own constant, so the correction
            // then exists even where the constant does not. Both values are exact in binary, which
            // makes the equality test reliable.
            if (options->PKval == 1.5f || options->PKval == 2.0f) {
                k = options->PKval;
                defined = true;
            }
            // Parent 2 with daughters 1 and 1 at exponent 1.5 gives 2 / 2.83 = 0.71. With the
            // fork's own constant as exponent the ratio comes out close to 1.
            const double sum = SignedPow(d0, k) + SignedPow(d1, k);
            const double whole = SignedPow(dp, k);
            props[prop::RallsPowerCorrection] =
                (!defined || sum == 0 || whole == 0) ? NoValue : static_cast<float>(sum / whole);
        }
        props[prop::RemoteAmplitudeAngle] = AngleAt(b, r0, r1);
        props[prop::RemoteBifurcationTilt] = remoteTilt;
        props[prop::RemoteBifurcationTorque] = torque(i, remotePlanes);
    }

    if (options->get_PK_from_avg_rall) {
        double sum = 0;
        int count = 0;
        for (forkData &f : forks) {
            const float constant = f.props[prop::RallsPowerConstant];
            if (!IsNoValue(constant)) {
                sum += constant;
                ++count;
            }
        }
        // Forks without a constant are left out of the mean but still receive a correction
        // calculated with it.
        const double m = count ? sum / count : 0;
        for (forkData &f : forks) {
            const int b = f.seg->index;
            const double whole = SignedPow(nodes[At(b)].radius * 2.0f, m);
            const double parts = SignedPow(nodes[At(Child(b, 0))].radius * 2.0f, m) +
                                 SignedPow(nodes[At(Child(b, 1))].radius * 2.0f, m);
            f.props[prop::RallsPowerCorrection] = whole == 0 ? NoValue : static_cast<float>(parts / whole);
        }
    }

    // The cable operations leave out the first cable's most proximal segment (with a single-stem
    // root stored parents first, the root); its list and fragmentation keep the full count.
    if (!cables.empty() && cables[0].segCount > 0)
        --cables[0].segCount;
}

// One excluded segment is enough to exclude its whole cable, and the fork located at it. In a
// selected-only analysis a partly selected cable therefore contributes nothing to the cable
// counts, though its selected segments still add to area and volume.
void StatCalc::PropagateInclusion()
{
    for (cableData &c : cables)
        c.included = true;
    for (forkData &f : forks)
        f.included = true;
    for (const segData &s : segs) {
        if (s.included)
            continue;
        if (s.cable >= 0)
            cables[At(s.cable)].included = false;
        if (s.fork)
            s.fork->included = false;
    }
}

void StatCalc::CalcNeuronProps()
{
    // Summed in a wide type, since adding very many small floats to a large float total would lose
    // the small ones.
    long double area = 0, volume = 0;
    float euclidian = 0, path = 0;
    int includedSegs = 0;
    for (int i = 0; i < segCount; ++i) {
        segData &s = segs[At(i)];
        if (selectedOnly && !s.included)
            continue;
        ++includedSegs;
        // Segments without measures of their own (roots) are looked up, which gives them 0s.
        area += SegValue(i, segArea, prop::SegArea);
        volume += SegValue(i, segVolume, prop::SegVolume);
        // The two maxima are found separately and may come from different segments; their ratio
        // below is the neuron's contraction.
        euclidian = std::max(euclidian, SegValue(i, euclidianDistance, prop::SegEuclidianDistance));
        path = std::max(path, SegValue(i, pathDistance, prop::SegPathDistance));
    }

    int stems = 0, terminalCables = 0, includedCables = 0;
    for (size_t c = 0; c < cables.size(); ++c) {
        if (selectedOnly && !cables[c].included)
            continue;
        ++includedCables;
        // A stem leaves the soma or a root, branched or not, unless it is soma itself.
        const int first = cableStart[c];
        const int above = nodes[At(first)].parent;
        // With a type 1 root and three children of another type, the node above each of the three
        // cables is that root, giving three stems. A cable that starts further out, below an
        // ordinary branching node, meets neither condition.
        const bool fromSoma = above >= 0 && nodes[At(above)].type == 1;
        const bool fromRoot = above < 0 || nodes[At(above)].parent < 0;
        if ((fromSoma || fromRoot) && nodes[At(cableEnd[c])].type != 1)
            ++stems;
        // Soma samples are the cell body, never a neurite's tip (the side points of a three-point
        // soma would otherwise count as two terminals).
        if (cables[c].isTerminal && nodes[At(cableEnd[c])].type != 1)
            ++terminalCables;
    }
    // Nor is a soma sample with several children a bifurcation of the arbor.
    int bifurcations = 0;
    for (const forkData &f : forks)
        if ((!selectedOnly || f.included) && CountsAsBifurcation(f.seg->type))
            ++bifurcations;

    neuronProps[prop::TotalArea] = static_cast<float>(area);
    neuronProps[prop::TotalVolume] = static_cast<float>(volume);
    // An empty tree, or one whose segments all lie at the root, has no distance to compare and
    // gets 0.
    neuronProps[prop::ContractionOfNeuron] =
        (euclidian != 0 && path != 0) ? static_cast<float>(static_cast<double>(euclidian) / path) : 0.0f;
    neuronProps[prop::NumberOfBifurcations] = static_cast<float>(bifurcations);
    // The full segment and cable counts include soma samples, unlike the tip count, which leaves
    // them out.
    neuronProps[prop::NumberOfSegments] = static_cast<float>(selectedOnly ? includedSegs : segCount);
    neuronProps[prop::NumberOfStems] = static_cast<float>(stems);
    neuronProps[prop::NumberOfTerminals] = static_cast<float>(terminalCables);
    neuronProps[prop::NumberOfCables] = static_cast<float>(selectedOnly ? includedCables : cableCount);
}
