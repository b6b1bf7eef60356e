#pragma once
// The deepest element nesting in a document TinyXML has built, found without recursion (the point
// is to check documents that may be too deep to recurse through). Header-only, for the unit
// tests and the fuzz targets alike.
#include <tinyxml.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace testsupport
{
// An element at the top counts 1; text, comments and the like add nothing.
inline int DeepestElement(const TiXmlNode &Document)
{
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode *, int>> pending{{&Document, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->ToElement())
            deepest = std::max(deepest, ++depth);
        for (const TiXmlNode *child = node->FirstChild(); child; child = child->NextSibling())
            pending.emplace_back(child, depth);
    }
    return deepest;
}
} // namespace testsupport
