#pragma once
// Post-processing of traced nodes: per node a record of up to 16 versions of its position and
// radius, and the steps that compute a new version from the newest one (depth from the
// best-focused slice, radius from a straightened image strip, a median filter over radii).
#include "core/tracing/Segrotatelib.h"

#include <memory>
#include <vector>

class MultiStack;
class TreeOverlay;

inline constexpr int PostProcessingVersions = 16;

class PostProcessingRecord
{
public:
    PostProcessingRecord();
    ~PostProcessingRecord();
    PostProcessingRecord(PostProcessingRecord &&) noexcept;
    PostProcessingRecord &operator=(PostProcessingRecord &&) noexcept;

    // Version 0 := the node's position and radius, every other version -1; a new, empty strip.
    void Assign(TreeOverlay *aNode);
    // Cuts the strip along the node's segment, beyond the node, from the slice at version
    // Version's position (inverted for light neurites, so the neurite is always dark). A node
    // without a parent, on its parent's position, or without a slice gets no strip.
    void ExtractStrip(MultiStack *Stack, int Version, bool DarkDendrites);
    // Radius of version Version + 1 from the strip's dark band; answers whether the strip gave a
    // measurement. Without a strip, or with a flat one, the radius of version Version is kept.
    bool EstimateRadius(int Version);
    bool HasStrip() const;

    TreeOverlay *Node = nullptr; // not owned
    float X[PostProcessingVersions];
    float Y[PostProcessingVersions];
    float Z[PostProcessingVersions];
    float Radius[PostProcessingVersions];
    std::unique_ptr<TNormalisedSeg> Strip;
    float Angle = 0.0f;
};

class PostProcessingArray
{
public:
    PostProcessingArray();
    ~PostProcessingArray();
    PostProcessingArray(const PostProcessingArray &) = delete;
    PostProcessingArray &operator=(const PostProcessingArray &) = delete;

    // Frees the records and makes room for Count; no record yet, versions back to the start.
    void Allocate(int aCount);
    // Assigns the next free record to Node; false when the array is full.
    bool Add(TreeOverlay *Node);
    // Current := Version - 1, newest := Version (Version 0 .. 15).
    void ResetVersions(int Version);
    // Current := newest, newest + 1, every record's newest version a copy of the current one.
    // False, changing nothing, when all 16 versions are in use.
    bool PushVersion();
    // Every record's node takes version Version's position and radius.
    void CommitVersion(int Version);
    void ExtractStrips(MultiStack *Stack, bool DarkDendrites);
    void EstimateRadii();
    void MedianRadius();

    PostProcessingRecord &Record(int Index) { return Records[static_cast<size_t>(Index)]; }

    std::vector<PostProcessingRecord> Records;
    int Capacity = 0;
    int Count = 0;
    int CurrentVersion = -1;
    int NewestVersion = 0;
};
