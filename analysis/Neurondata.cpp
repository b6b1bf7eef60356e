#include "analysis/Neurondata.h"

#include "analysis/Statcalc.h"
#include "platform/Messages.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

PropertyName::PropertyName(std::string_view name)
{
    static std::mutex guard;
    // Map nodes never move: their addresses stay valid for the program's life.
    static std::map<AnsiString, std::uint64_t, std::less<>> names;
    std::lock_guard<std::mutex> lock(guard);
    auto it = names.find(name);
    if (it == names.end()) {
        std::uint64_t prefix = 0;
        for (size_t i = 0; i < 8; ++i)
            prefix = (prefix << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
        it = names.emplace(AnsiString(name), prefix).first;
    }
    entry = &*it;
}

PropertyMap &PropertyMap::operator=(const PropertyMap &other)
{
    if (this == &other)
        return *this;
    used = 0;
    reserve(other.used);
    std::uninitialized_copy(other.begin(), other.end(), Data());
    used = other.used;
    return *this;
}

PropertyMap &PropertyMap::operator=(PropertyMap &&other) noexcept
{
    if (this == &other)
        return *this;
    if (other.spill) {
        spill = std::move(other.spill);
        capacity = other.capacity;
    } else {
        spill.reset();
        capacity = InlineCapacity;
        std::uninitialized_copy(other.Local(), other.Local() + other.used, Local());
    }
    used = other.used;
    other.used = 0;
    other.capacity = InlineCapacity;
    return *this;
}

void PropertyMap::Grow(std::uint32_t newCapacity)
{
    // value_type is trivially destructible, so the new block is filled by construction alone.
    std::unique_ptr<value_type[], SpillDeleter> block(
        static_cast<value_type *>(::operator new[](newCapacity * sizeof(value_type))));
    std::uninitialized_copy(begin(), end(), block.get());
    spill = std::move(block);
    capacity = newCapacity;
}

void PropertyMap::reserve(std::size_t n)
{
    if (n > capacity)
        Grow(static_cast<std::uint32_t>(n));
}

float &PropertyMap::operator[](const PropertyName &name)
{
    // A name after the last one cannot be present: writers that set names in order only append.
    value_type *at = end();
    if (used != 0 && !(Data()[used - 1].first < name)) {
        if (auto it = find(name); it != end())
            return it->second;
        at = std::upper_bound(begin(), end(), name,
                              [](const PropertyName &n, const value_type &e) { return n < e.first; });
    }
    const std::ptrdiff_t position = at - begin();
    if (used == capacity)
        Grow(capacity * 2);
    value_type *data = Data();
    // Open a slot: construct the new last entry, then shift the later ones up by one.
    if (position == static_cast<std::ptrdiff_t>(used)) {
        ::new (static_cast<void *>(data + used)) value_type(name, 0.0f);
    } else {
        ::new (static_cast<void *>(data + used)) value_type(data[used - 1]);
        std::move_backward(data + position, data + used - 1, data + used);
        data[position] = value_type(name, 0.0f);
    }
    ++used;
    return data[position].second;
}

PropertyMap::iterator PropertyMap::find(const PropertyName &name)
{
    // Maps hold a dozen entries at most; names compare by address.
    return std::find_if(begin(), end(), [&](const value_type &e) { return e.first == name; });
}

PropertyMap::const_iterator PropertyMap::find(const PropertyName &name) const
{
    return std::find_if(begin(), end(), [&](const value_type &e) { return e.first == name; });
}

float &PropertyMap::at(const PropertyName &name)
{
    auto it = find(name);
    if (it == end())
        throw std::out_of_range("PropertyMap::at: no property " + name.str());
    return it->second;
}

float PropertyMap::at(const PropertyName &name) const
{
    auto it = find(name);
    if (it == end())
        throw std::out_of_range("PropertyMap::at: no property " + name.str());
    return it->second;
}

std::size_t PropertyMap::erase(const PropertyName &name)
{
    auto it = find(name);
    if (it == end())
        return 0;
    std::move(it + 1, end(), it);
    --used;
    return 1;
}

void morphData::Exclude(const OptionData *) {}

bool morphData::HasType(const std::vector<morphType> &) const
{
    return false;
}

void morphData::ShowInclusion() const {}

void segData::Exclude(const OptionData *)
{
    included = false;
}

bool segData::HasType(const std::vector<morphType> &types) const
{
    return std::any_of(types.begin(), types.end(), [this](const morphType &t) { return t.number == type; });
}

int cableData::VisitedCount() const
{
    return std::clamp(segCount, 0, static_cast<int>(segs.size()));
}

void cableData::Exclude(const OptionData *options)
{
    if (!options)
        return;
    if (options->limit_cable_cable)
        included = false;
    if (options->limit_cable_segs)
        for (int i = 0; i < VisitedCount(); ++i)
            segs[static_cast<size_t>(i)]->included = false;
}

bool cableData::HasType(const std::vector<morphType> &types) const
{
    for (int i = 0; i < VisitedCount(); ++i)
        if (!segs[static_cast<size_t>(i)]->HasType(types))
            return false;
    return true;
}

void cableData::ShowInclusion() const
{
    int count = 0;
    for (int i = 0; i < VisitedCount(); ++i)
        if (segs[static_cast<size_t>(i)]->included)
            ++count;
    ShowMessage(IntToStr(count) + " out of " + IntToStr(segCount));
}

void forkData::Exclude(const OptionData *options)
{
    if (!options)
        return;
    if (options->limit_fork_fork)
        included = false;
    if (options->limit_fork_parent && cable)
        cable->Exclude(options);
    if (options->limit_fork_child) {
        if (daughter1 && daughter1->cable)
            daughter1->cable->Exclude(options);
        if (daughter2 && daughter2->cable)
            daughter2->cable->Exclude(options);
    }
}

bool forkData::HasType(const std::vector<morphType> &types) const
{
    return seg && seg->HasType(types);
}

NeuronData::NeuronData(TreeHandler *tree, OptionData *options, bool selectedOnly,
                       const std::function<void(float)> &Report)
    : options(options)
{
    LoadFromTree(tree, options, selectedOnly, Report);
}

void NeuronData::LoadFromTree(TreeHandler *tree, OptionData *options, bool selectedOnly,
                              const std::function<void(float)> &Report)
{
    forks.Release();
    cables.Release();
    segs.Release();
    calc.reset();
    this->options = options;

    auto computed = std::make_shared<StatCalc>(tree, options, selectedOnly, Report);
    // The computed objects are handed over, not copied: moving a vector keeps its elements where
    // they are, so every link between them stays valid.
    forks = SharedArray<forkData>(std::move(computed->forks));
    cables = SharedArray<cableData>(std::move(computed->cables));
    segs = SharedArray<segData>(std::move(computed->segs));
    computed->DeleteArrays();
    neuronProps = computed->neuronProps;
    rootSeg = computed->rootSeg;
    segCount = computed->segCount;
    cableCount = computed->cableCount;
    forkCount = computed->forkCount;
    calc = std::move(computed);
    // The cables' lists arrive complete from the computation, built by the same walk as
    // BuildCableSegments, so they are not built a second time.
}

void NeuronData::BuildCableSegments()
{
    // A cable's final segment is its first segment (in index order) without exactly one child;
    // from there the list runs up through the cable's own segments, never more than exist.
    std::vector<segData *> final(static_cast<size_t>(cables.size()), nullptr);
    for (segData &s : segs)
        if (s.cable >= 0 && s.cable < cables.size() && s.childCount != 1 &&
            !final[static_cast<size_t>(s.cable)])
            final[static_cast<size_t>(s.cable)] = &s;
    for (int c = 0; c < cables.size(); ++c) {
        cableData &cable = cables[c];
        cable.segs.clear();
        segData *start = final[static_cast<size_t>(c)];
        // A walk that comes back to its start, or grows longer than all segments together, has
        // gone round a cycle of parent links.
        for (segData *s = start; s && s->cable == c && (s != start || cable.segs.empty()) &&
                                 cable.segs.size() < static_cast<size_t>(segs.size());
             s = s->parent)
            cable.segs.push_back(s);
    }
}

void NeuronData::Clear()
{
    forks.Free();
    cables.Free();
    segs.Free();
    if (calc)
        calc->DeleteArrays();
    calc.reset();
}

void NeuronData::AllocateArrays(int segments, int cableTotal, int forkTotal)
{
    forks.Release();
    cables.Release();
    segs.Release();
    segs = SharedArray<segData>(std::vector<segData>(static_cast<size_t>(std::max(segments, 0))));
    cables = SharedArray<cableData>(std::vector<cableData>(static_cast<size_t>(std::max(cableTotal, 0))));
    forks = SharedArray<forkData>(std::vector<forkData>(static_cast<size_t>(std::max(forkTotal, 0))));
    segCount = std::max(segments, 0);
    cableCount = std::max(cableTotal, 0);
    forkCount = std::max(forkTotal, 0);
}
