#pragma once
// The morphometric data of one neuron: one record per segment (tree node), per cable (unbranched
// run of segments) and per fork (bifurcation), each with its property map, and the neuron-level
// property map.
#include "analysis/Optiondata.h"
#include "platform/Exceptions.h"
#include "platform/Strings.h"

#include <bit>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class TreeHandler;
class StatCalc;

// A property name held once for the whole program: every map entry refers to the one copy, so a
// neuron of 10^5 segments does not carry a million name strings.
class PropertyName
{
public:
    PropertyName() : PropertyName(std::string_view()) {}
    PropertyName(std::string_view text);
    PropertyName(const char *text) : PropertyName(std::string_view(text)) {}
    PropertyName(const AnsiString &text) : PropertyName(std::string_view(text)) {}

    const AnsiString &str() const { return entry->first; }
    operator const AnsiString &() const { return entry->first; }
    const char *c_str() const { return entry->first.c_str(); }

    // Equal names are the same copy.
    friend bool operator==(const PropertyName &a, const PropertyName &b) { return a.entry == b.entry; }
    // Plain byte-wise order of the texts; their first eight bytes, kept as one number, mostly decide.
    friend std::strong_ordering operator<=>(const PropertyName &a, const PropertyName &b)
    {
        if (a.entry == b.entry)
            return std::strong_ordering::equal;
        if (a.entry->second != b.entry->second)
            return a.entry->second <=> b.entry->second;
        return a.entry->first <=> b.entry->first;
    }
    friend bool operator==(const PropertyName &a, std::string_view b) { return a.entry->first == b; }
    friend bool operator==(const PropertyName &a, const char *b) { return a.entry->first == b; }
    friend bool operator==(const PropertyName &a, const AnsiString &b) { return a.entry->first == b; }
    friend std::ostream &operator<<(std::ostream &out, const PropertyName &name)
    {
        return out << name.entry->first;
    }

private:
    // The text and its first eight bytes as a big-endian number (zeros past the end).
    const std::pair<const AnsiString, std::uint64_t> *entry;
};

// Property name -> value, ordered by the names' bytes, with the lookups of an ordered map.
// Looking up an absent name with [] inserts it with 0; the analysis relies on it. The entries of
// a record's map (a dozen at most) live inside the map itself, so the records of a large neuron
// cost no allocation each; an insertion may move the values, so a reference to one lasts until
// the next insertion.
class PropertyMap
{
public:
    using value_type = std::pair<PropertyName, float>;
    using iterator = value_type *;
    using const_iterator = const value_type *;

    PropertyMap() = default;
    PropertyMap(const PropertyMap &other) { *this = other; }
    PropertyMap(PropertyMap &&other) noexcept { *this = std::move(other); }
    PropertyMap &operator=(const PropertyMap &other);
    PropertyMap &operator=(PropertyMap &&other) noexcept;
    ~PropertyMap() = default;

    float &operator[](const PropertyName &name);
    iterator find(const PropertyName &name);
    const_iterator find(const PropertyName &name) const;
    std::size_t count(const PropertyName &name) const { return find(name) != end() ? 1 : 0; }
    bool contains(const PropertyName &name) const { return count(name) != 0; }
    // Throws std::out_of_range for an absent name.
    float &at(const PropertyName &name);
    float at(const PropertyName &name) const;
    std::size_t erase(const PropertyName &name);
    void clear() { used = 0; }
    void reserve(std::size_t n);

    std::size_t size() const { return used; }
    bool empty() const { return used == 0; }
    iterator begin() { return Data(); }
    iterator end() { return Data() + used; }
    const_iterator begin() const { return Data(); }
    const_iterator end() const { return Data() + used; }

private:
    static constexpr std::uint32_t InlineCapacity = 12;
    value_type *Data() { return spill ? spill.get() : Local(); }
    const value_type *Data() const { return spill ? spill.get() : Local(); }
    // The inline entries are raw storage: only the first `used` of them are ever read.
    value_type *Local() { return std::launder(reinterpret_cast<value_type *>(local)); }
    const value_type *Local() const { return std::launder(reinterpret_cast<const value_type *>(local)); }
    void Grow(std::uint32_t capacity);

    std::uint32_t used = 0;
    std::uint32_t capacity = InlineCapacity;
    struct SpillDeleter {
        void operator()(value_type *block) const { ::operator delete[](block); }
    };
    std::unique_ptr<value_type[], SpillDeleter> spill; // the entries once they no longer fit inside
    alignas(value_type) unsigned char local[InlineCapacity * sizeof(value_type)];
};
static_assert(std::is_trivially_destructible_v<PropertyMap::value_type>);

// The marker of a property without a defined value; statistics skip it by its bits.
inline constexpr std::uint32_t NoValueBits = 0x0BADF00D;
inline constexpr float NoValue = std::bit_cast<float>(NoValueBits);
inline bool IsNoValue(float value)
{
    return std::bit_cast<std::uint32_t>(value) == NoValueBits;
}

// Whether a fork at a segment of this SWC type counts in "Number of Bifurcations": a soma sample
// with several children is part of the cell body, not a bifurcation of the arbor. The fork record
// and its properties exist all the same.
inline bool CountsAsBifurcation(int SegmentType)
{
    return SegmentType != 1;
}

// Shown by callers when they are asked to analyse a tree that holds no nodes.
inline constexpr const char *EmptyNeuronMessage =
    "The reconstruction is empty - there is nothing to analyse.";

class morphData
{
public:
    virtual ~morphData() = default;
    // Applies the options' limitation rules to an object that failed a query limitation.
    virtual void Exclude(const OptionData *options);
    // Whether the object belongs to one of the given segment types.
    virtual bool HasType(const std::vector<morphType> &types) const;
    // A diagnostic message about the object's inclusion.
    virtual void ShowInclusion() const;

    PropertyMap props;
    bool included = true;
};

class forkData;

class segData : public morphData
{
public:
    // A segment that fails a query limitation or the type list leaves the selection.
    void Exclude(const OptionData *options) override;
    bool HasType(const std::vector<morphType> &types) const override;

    float x = 0, y = 0, z = 0; // the distal node's position
    float diameter = 0;        // twice the distal node's radius
    int index = 0;
    int cable = -1; // -1: in no cable
    int childCount = 0;
    std::vector<segData *> children;
    segData *parent = nullptr;
    forkData *fork = nullptr; // only for a bifurcation
    int type = 0;             // SWC type of the distal node
    AnsiString name;
};

class cableData : public morphData
{
public:
    void Exclude(const OptionData *options) override;
    bool HasType(const std::vector<morphType> &types) const override;
    void ShowInclusion() const override;
    // The number of entries of segs the operations above visit (never more than segs holds).
    int VisitedCount() const;

    AnsiString name;
    int segCount = 0;
    std::vector<segData *> segs; // the most distal segment first, up to the most proximal
    segData *initialSeg = nullptr;
    segData *finalSeg = nullptr;
    bool isTerminal = false;
};

class forkData : public morphData
{
public:
    void Exclude(const OptionData *options) override;
    bool HasType(const std::vector<morphType> &types) const override;

    segData *seg = nullptr;
    forkData *daughter1 = nullptr;
    forkData *daughter2 = nullptr;
    forkData *parentFork = nullptr;
    cableData *cable = nullptr;
};

// An array that the copies of a NeuronData share. Free ends its life for every copy at once: the
// other copies then hold an empty array, and indexing it fails with EListError instead of
// touching freed memory.
template <class T> class SharedArray
{
public:
    SharedArray() = default;
    explicit SharedArray(std::vector<T> items) : data(std::make_shared<std::vector<T>>(std::move(items))) {}

    T &operator[](int i) const
    {
        if (!data || i < 0 || static_cast<std::size_t>(i) >= data->size())
            throw EListError("List index out of bounds (" + IntToStr(i) + ")");
        return (*data)[static_cast<std::size_t>(i)];
    }
    T *get() const { return data && !data->empty() ? data->data() : nullptr; }
    int size() const { return data ? static_cast<int>(data->size()) : 0; }
    explicit operator bool() const { return get() != nullptr; }
    T *begin() const { return get(); }
    T *end() const { return get() + size(); }
    // Ends the array's life for every copy and lets go of it.
    void Free()
    {
        if (data)
            std::vector<T>().swap(*data);
        data.reset();
    }
    // Lets go of the array; it lives on while another copy holds it.
    void Release() { data.reset(); }

private:
    std::shared_ptr<std::vector<T>> data;
};

class NeuronData
{
public:
    // Empty: no objects, all counts 0 (readers of stored data fill it through AllocateArrays).
    NeuronData() = default;
    // Computes the morphometrics of the tree (of the selected nodes' objects when selectedOnly).
    // Report, when given, hears the share done (0 to 1); it may throw to stop the computation.
    NeuronData(TreeHandler *tree, OptionData *options, bool selectedOnly,
               const std::function<void(float)> &Report = {});
    // Copies share the three arrays and the calculator; each has its own neuronProps.
    NeuronData(const NeuronData &) = default;
    NeuronData &operator=(const NeuronData &) = default;
    ~NeuronData() = default;

    // (Re)computes everything from the tree. Arrays held before are let go, not freed under
    // other copies' feet: they end with the last copy that holds them. Report as above; a stopped
    // computation leaves this data empty.
    void LoadFromTree(TreeHandler *tree, OptionData *options, bool selectedOnly,
                      const std::function<void(float)> &Report = {});
    // Fills every cable's segs from the segment array (from the cable's distal end upwards).
    void BuildCableSegments();
    // Frees the arrays and the calculator for every copy; counts and neuronProps stay.
    void Clear();
    // Fresh arrays of default objects, for readers that fill them from stored values.
    void AllocateArrays(int segments, int cables, int forks);
    bool Empty() const { return segCount == 0; }

    int dataId = 0;
    SharedArray<forkData> forks;
    SharedArray<cableData> cables;
    SharedArray<segData> segs;
    int rootSeg = -1;
    int segCount = 0;
    int cableCount = 0;
    int forkCount = 0;
    PropertyMap neuronProps;
    std::shared_ptr<StatCalc> calc;
    OptionData *options = nullptr;
};
