// Feeds arbitrary bytes to the SWC reader as a file. A refused file must leave the tree as it was;
// an accepted one must be a proper forest that saves and loads back to the same number of nodes.
#include "core/tree/Treehandlerlib.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
std::string TempFile(const char *suffix)
{
    return "/tmp/fuzz_swc_" + std::to_string(::getpid()) + suffix;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string in = TempFile(".in.swc"), out = TempFile(".out.swc");
    FILE *f = std::fopen(in.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    TreeHandler tree;
    TreeOverlay *root = tree.AddNode(1, 2, 3, 4, nullptr);
    tree.AddNode(5, 6, 7, 8, root);
    const std::vector<AnsiString> header = tree.HeaderLines->Lines;
    const bool clear = size % 2 == 0;
    if (tree.LoadSWC(in, clear) == 0) {
        Check(tree.NodeCount() == 2 && tree.HeaderLines->Lines == header && tree.Node(1)->Parent == root);
        Check(!tree.LastSWCError().Text().empty());
        return 0;
    }
    const int count = tree.NodeCount();
    for (int i = 0; i < count; ++i) {
        TreeOverlay *p = tree.Node(i)->Parent;
        Check(!p || tree.IndexOf(p) >= 0);
    }
    tree.SortParentFirst();
    for (int i = 0; i < count; ++i)
        if (TreeOverlay *p = tree.Node(i)->Parent)
            Check(tree.IndexOf(p) < i);
    Check(tree.SaveSWC(out, false) == 1);
    TreeHandler again;
    Check(again.LoadSWC(out, true) == 1);
    Check(again.NodeCount() == count);
    // The saved file lists the nodes in the tree's order: the same links, types and numbers,
    // each read back as the very single that was written.
    auto same = [](float a, float b) { return a == b; };
    for (int i = 0; i < count; ++i) {
        TreeOverlay *a = tree.Node(i), *b = again.Node(i);
        Check(a->Type == b->Type);
        Check((a->Parent ? tree.IndexOf(a->Parent) : -1) == (b->Parent ? again.IndexOf(b->Parent) : -1));
        Check(same(a->X(), b->X()) && same(a->Y(), b->Y()) && same(a->Z(), b->Z()) &&
              same(a->Radius(), b->Radius()));
    }
    return 0;
}
