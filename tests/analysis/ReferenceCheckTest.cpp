// Generated trees measured twice: by the analysis, and here directly from the node coordinates.
#include "AnalysisTrees.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

using namespace analysistest;

namespace
{
// A parent is an index into the same vector, with -1 for the root. Parents have to come before
// their children, because Build looks up the parent's node while adding the child.
struct Point {
    double x, y, z, r;
    int parent;
};

// What the analysis must find, computed from the points alone.
struct Reference {
    double length = 0, area = 0, volume = 0;
    int bifurcations = 0, terminals = 0;
    std::vector<double>
        bifurcationAngles; // at each branch point with a parent, between its first two children
};

// A first pass turns the parent links into child lists, in index order; a second adds up one
// cylinder per point, running from its parent to itself. The order matters, because a fork's angle
// is taken between its first two children.
Reference Measure(const std::vector<Point> &points)
{
    Reference ref;
    std::vector<std::vector<int>> children(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].parent >= 0)
            children[size_t(points[i].parent)].push_back(int(i));
    for (size_t i = 0; i < points.size(); ++i) {
        const Point &p = points[i];
        // The root has no parent and so no cylinder. It is also left out of the bifurcations and
        // terminals, even where several branches start from it.
        if (p.parent < 0)
            continue;
        const Point &q = points[size_t(p.parent)];
        const double l = std::hypot(p.x - q.x, p.y - q.y, p.z - q.z);
        ref.length += l;
        ref.area += 2 * M_PI * p.r * l; // the lateral area of a cylinder of the child's radius
        ref.volume += M_PI * p.r * p.r * l;
        if (children[i].empty())
            ++ref.terminals;
        // A point with three or more children still counts as one bifurcation with one angle.
        if (children[i].size() >= 2) {
            ++ref.bifurcations;
            const Point &a = points[size_t(children[i][0])];
            const Point &b = points[size_t(children[i][1])];
            const double ux = a.x - p.x, uy = a.y - p.y, uz = a.z - p.z;
            const double vx = b.x - p.x, vy = b.y - p.y, vz = b.z - p.z;
            // The length of the cross product is never negative, so the angle falls between 0 and
            // 180 degrees, and it stays accurate near both ends, where an arccosine loses digits.
            // In YTree the vectors are (-6, 8, 1) and (7, 7, -4): the cross product is (-39, -17,
            // -98), about 106.8 long, the dot product is 10, and the angle is about 84.7 degrees.
            const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
            // The angle through atan2 of the cross and dot products, not through an arccosine.
            ref.bifurcationAngles.push_back(std::atan2(std::hypot(cx, cy, cz), ux * vx + uy * vy + uz * vz) *
                                            180 / M_PI);
        }
    }
    return ref;
}

std::vector<Point> YTree()
{
    return {{0, 0, 0, 2, -1}, {0, 12, 1, 1.5, 0}, {-6, 20, 2, 1, 1}, {7, 19, -3, 0.8, 1}};
}

// Starts with a root and a stem, then gives each point of the newest level two children. Depth 6
// makes 2 + 2 + 4 + ... + 64 = 128 points, with 63 bifurcations and 64 terminals.
std::vector<Point> BalancedTree(int depth)
{
    std::vector<Point> points{{0, 0, 0, 3, -1}, {0, 10, 0, 2.5, 0}};
    std::vector<int> level{1};
    for (int d = 1; d <= depth; ++d) {
        std::vector<int> next;
        for (int parent : level) {
            // This has to be a copy: push_back below may move the vector's storage, and a
            // reference would dangle when the second child is made.
            const Point p = points[size_t(parent)];
            for (int side : {-1, 1}) {
                const double spread = 20.0 / d;
                points.push_back({p.x + side * spread, p.y + 10, p.z + side * d * 0.5, p.r * 0.8, parent});
                next.push_back(int(points.size()) - 1);
            }
        }
        level = next;
    }
    return points;
}

// The fixed seed makes a run repeatable. The standard leaves the algorithm of
// uniform_real_distribution open, so another library may produce a different tree; that does no
// harm, as the expected values are measured from the tree itself.
std::vector<Point> RandomTree(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> step(-10, 10);
    std::uniform_real_distribution<double> radius(0.1, 3);
    std::vector<Point> points{{0, 0, 0, 5, -1}};
    for (int i = 1; i < count; ++i) {
        // Mostly extend the newest node, sometimes branch from an earlier one.
        const int parent = random() % 4 ? i - 1 : int(random() % unsigned(i));
        const Point &p = points[size_t(parent)];
        points.push_back(
            {p.x + step(random), p.y + step(random), p.z + step(random), radius(random), parent});
    }
    return points;
}

// Relies on tree.Node(k) being the k-th node added, so that indexes into points serve as node
// indexes too.
void Build(TreeHandler &tree, const std::vector<Point> &points)
{
    for (const Point &p : points)
        Add(tree, float(p.x), float(p.y), float(p.z), float(p.r),
            p.parent >= 0 ? tree.Node(p.parent) : nullptr);
}

void ExpectRelativelyNear(double actual, double expected, const char *what)
{
    // The tolerance grows with the expected value but does not shrink below 2e-5: for 5000 it is
    // 0.1, for 0.5 it stays 2e-5. This leaves room for rounding in float sums.
    EXPECT_NEAR(actual, expected, 2e-5 * std::max(1.0, std::fabs(expected))) << what;
}
} // namespace

TEST(ReferenceCheck, GeneratedTreesAgreeWithDirectMeasures)
{
    struct Case {
        const char *name;
        std::vector<Point> points;
    };
    const Case cases[] = {{"Y", YTree()},
                          {"balanced binary, depth 6", BalancedTree(6)},
                          {"random, 500 nodes", RandomTree(500, 7)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TreeHandler tree;
        Build(tree, c.points);
        OptionData options = DefaultOptions();
        NeuronData n(&tree, &options, false);
        // The points were made from floats' worth of doubles; measure what the tree holds.
        std::vector<Point> held = c.points;
        // Reading the coordinates back gives both sides the same rounded input, so a difference
        // points to the calculation and not to the conversion to float.
        for (size_t i = 0; i < held.size(); ++i)
            held[i] = {tree.Node(int(i))->X(), tree.Node(int(i))->Y(), tree.Node(int(i))->Z(),
                       tree.Node(int(i))->Radius(), c.points[i].parent};
        const Reference ref = Measure(held);

        double length = 0;
        // The property may be absent from a segment, and at() would throw then, so such a segment
        // adds 0.
        for (const segData &s : n.segs)
            length += s.props.count("Seg Length") ? s.props.at("Seg Length") : 0;
        ExpectRelativelyNear(length, ref.length, "total length");
        ExpectRelativelyNear(Neuron(n, "Total Area"), ref.area, "total area");
        ExpectRelativelyNear(Neuron(n, "Total Volume"), ref.volume, "total volume");
        EXPECT_EQ(Neuron(n, "Number of Bifurcations"), ref.bifurcations);
        EXPECT_EQ(Neuron(n, "Number of Terminals"), ref.terminals);
        EXPECT_EQ(Neuron(n, "Number of Segments"), float(c.points.size()));
        // An assertion, because the loop below uses fork numbers as indexes into the reference
        // angles. Forks are matched by position, so the analysis has to list them in ascending
        // order of their nodes, as Measure does.
        ASSERT_EQ(size_t(n.forkCount), ref.bifurcationAngles.size());
        for (int f = 0; f < n.forkCount; ++f)
            EXPECT_NEAR(Fork(n, f, "Local Amplitude Angle"), ref.bifurcationAngles[size_t(f)], 1e-3)
                << "fork " << f;
    }
}

TEST(ReferenceCheck, SharedReconstructionsAreMeasuredWithoutFault)
{
    const std::string folder = testsupport::TestDataDir() + "/swc";
    // Stops here if the folder is absent, since directory_iterator would throw.
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    int measured = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".swc")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        TreeHandler tree;
        // A file that does not load cleanly is still analysed with whatever nodes the tree holds,
        // and must pass the same checks; it is merely not counted as measured.
        const bool loaded = tree.LoadSWC(entry.path().string(), true) == 1;
        OptionData options = DefaultOptions();
        NeuronData n(&tree, &options, false);
        EXPECT_EQ(n.segCount, tree.NodeCount());
        if (loaded && tree.NodeCount() > 0)
            ++measured;
        // One NaN or infinity, such as a division by a zero length would give, is enough to fail
        // the whole map.
        auto finite = [](const PropertyMap &props) {
            for (const auto &[name, value] : props)
                if (!std::isfinite(value))
                    return false;
            return true;
        };
        EXPECT_TRUE(finite(n.neuronProps));
        for (const segData &s : n.segs)
            EXPECT_TRUE(finite(s.props)) << s.name;
        for (const cableData &c : n.cables) {
            EXPECT_TRUE(finite(c.props)) << c.name;
            // The segs list may be longer than segCount but not shorter, so that indexes below
            // segCount stay within it.
            EXPECT_LE(size_t(c.segCount), c.segs.size());
        }
        for (const forkData &f : n.forks)
            EXPECT_TRUE(finite(f.props)) << f.seg->name;
        // Clearing by hand, with the destructor following at the end of the pass, exercises the
        // release of the same object twice.
        n.Clear();
    }
    // Without this floor the test would pass on a folder where nothing loads, having checked next
    // to nothing.
    EXPECT_GE(measured, 40);
}
