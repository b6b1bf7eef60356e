#pragma once
// The deepest element nesting and the most attributes of one element in a document TinyXML has
// built, found without recursion (the point is to check documents that may be too deep to recurse
// through). Header-only, for the unit tests and the fuzz targets alike.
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

// The most attributes on one element of the document.
inline int MostAttributes(const TiXmlNode &Document)
{
    int most = 0;
    std::vector<const TiXmlNode *> pending{&Document};
    while (!pending.empty()) {
        const TiXmlNode *node = pending.back();
        pending.pop_back();
        if (const TiXmlElement *element = node->ToElement()) {
            int count = 0;
            for (const TiXmlAttribute *a = element->FirstAttribute(); a; a = a->Next())
                ++count;
            most = std::max(most, count);
        }
        for (const TiXmlNode *child = node->FirstChild(); child; child = child->NextSibling())
            pending.push_back(child);
    }
    return most;
}
} // namespace testsupport
