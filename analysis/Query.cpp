/*
 * Collects morphometric data of neurons and reduces the property values of their forks, cables and
 * segments to statistics. Loaded data goes into a list of data sources; filtering then drops whole
 * neurons from that list and marks single objects as excluded, and the statistics read what is
 * left. Requests and results sit side by side in the property table of the options object, which
 * the query points to but does not own, so everyone holding those options sees them. Options must
 * therefore be set first, then sources, limitations, types and outputs added, then the query run,
 * and only then the results saved.
 */
#include "analysis/Query.h"

#include "analysis/Morphmlhandler.h"

#include "core/tree/Treehandlerlib.h"
#include "platform/Messages.h"
#include "platform/StringList.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
const char *const NoOptionsMessage = "Internal Error: Options class not set when passed to query";

// Calls F on every object of a kind ("fork", "cable" or "seg") of a data source, in array order.
template <class F> void ForEachObject(const NeuronData &Data, const AnsiString &Kind, F f)
{
    // An unlisted kind, "neuron" included, visits nothing. The objects are handed out as mutable
    // even though Data is const, and the filter relies on this to set their included flags.
    if (Kind == "fork") {
        for (forkData &o : Data.forks)
            f(static_cast<morphData &>(o));
    } else if (Kind == "cable") {
        for (cableData &o : Data.cables)
            f(static_cast<morphData &>(o));
    } else if (Kind == "seg") {
        for (segData &o : Data.segs)
            f(static_cast<morphData &>(o));
    }
}

// Ending must be given in lower case, because only the text is lowered: for "CELL.SWC" and ".swc"
// the last four characters become ".swc" and match. The size test comes first so that the
// subtraction cannot wrap round on a text shorter than the ending.
bool EndsWithNoCase(const AnsiString &Text, const char *Ending)
{
    const AnsiString end = Ending;
    return Text.size() >= end.size() && LowerCase(Text.substr(Text.size() - end.size())) == end;
}
} // namespace

AnsiString Query::Limitation::Text() const
{
    // And wins when both flags are set, and with neither there is no prefix. RemoveLimitation
    // finds its entry by this exact text, so a change of format must reach the callers that pass
    // such texts back.
    AnsiString text = And ? "And " : Or ? "Or " : "";
    return text + property + " " + Operator + " " + FloatToStr(value);
}

Query::Query(OptionData *Options)
{
    SetOptions(Options);
}

// A null pointer leaves the former options and their results in place. A valid one is stored
// before the reset, since ResetOutputs works through the member; that reset also wipes requests
// and results another query made on the same options.
void Query::SetOptions(OptionData *Options)
{
    if (!Options) {
        ShowMessage(NoOptionsMessage);
        return;
    }
    options = Options;
    ResetOutputs();
    optionsSet = true;
}

void Query::ResetOutputs()
{
    if (!options)
        return;
    // Only results and requests are cleared; the origin and the default interval describe the
    // property itself and stay.
    for (auto &[name, entry] : options->PropertyTable) {
        entry.minimum = entry.maximum = entry.average = entry.stdDev = 0;
        entry.count = 0;
        entry.wantMinimum = entry.wantMaximum = entry.wantAverage = entry.wantStdDev = false;
    }
}

// Tree and data are local until reading has succeeded, so a failed load adds no source and uses up
// no id.
int Query::AddFile(const AnsiString &FileName)
{
    const bool swc = EndsWithNoCase(FileName, ".swc");
    const bool xml = EndsWithNoCase(FileName, ".xml");
    if (!swc && !xml) {
        ShowMessage("Please Select Either a SWC or MorphML File");
        return -1;
    }
    TreeHandler tree;
    NeuronData data;
    if (swc) {
        if (!tree.LoadSWC(FileName, true)) {
            ShowMessage("The reconstruction could not be read: " + tree.LastSWCError().Text());
            return -1;
        }
        if (tree.NodeCount() == 0) {
            ShowMessage(FileName + ": " + EmptyNeuronMessage);
            return -1;
        }
        data.LoadFromTree(&tree, options, false);
    } else {
        MorphMLhandler reader(&tree, options, FileName, "pixels");
        // The reader shows its own message, naming the file and the fault.
        if (!reader.LoadNeuronData(data))
            return -1;
    }
    return AddNeuronData(data);
}

// Ids count up from 0 and are not reused after a removal or ClearData, so an old id cannot come to
// mean another neuron. Only the stored copy gets the new id; the caller's Data keeps its own.
int Query::AddNeuronData(const NeuronData &Data)
{
    ++lastDataId;
    dataSources.push_back(Data);
    dataSources.back().dataId = lastDataId;
    return lastDataId;
}

bool Query::RemoveNeuron(int DataId)
{
    auto it = std::find_if(dataSources.begin(), dataSources.end(),
                           [DataId](const NeuronData &d) { return d.dataId == DataId; });
    if (it == dataSources.end())
        return false;
    dataSources.erase(it);
    return true;
}

void Query::ClearData()
{
    dataSources.clear();
}

// With three limitations, position 1 inserts before the second one, while -1, 3 or anything larger
// appends. Property and operator are not checked here: the filter skips a property the table
// lacks, and an unknown operator fails each test.
bool Query::AddLimitation(int Position, bool And, bool Or, const AnsiString &Property,
                          const AnsiString &Operator, float Value)
{
    Limitation limit;
    limit.And = And;
    limit.Or = Or;
    limit.property = Property;
    limit.Operator = Operator;
    limit.value = Value;
    auto at = limitations.end();
    if (Position >= 0 && static_cast<size_t>(Position) < limitations.size())
        at = std::next(limitations.begin(), Position);
    limitations.insert(at, limit);
    return true;
}

// Removes the first match only, so of two identical limitations one remains.
bool Query::RemoveLimitation(const AnsiString &Text)
{
    auto it = std::find_if(limitations.begin(), limitations.end(),
                           [&](const Limitation &l) { return l.Text() == Text; });
    if (it == limitations.end())
        return false;
    limitations.erase(it);
    return true;
}

std::vector<AnsiString> Query::GetLimitationTexts() const
{
    std::vector<AnsiString> texts;
    for (const Limitation &l : limitations)
        texts.push_back(l.Text());
    return texts;
}

// Replaces all four requests of the property at once instead of adding to them. A property that is
// not in the table is passed over and still answers true.
bool Query::AddOutput(const AnsiString &Property, bool Min, bool Max, bool Avg, bool StdDev)
{
    if (!options)
        return true;
    auto it = options->PropertyTable.find(Property);
    if (it != options->PropertyTable.end()) {
        it->second.wantMinimum = Min;
        it->second.wantMaximum = Max;
        it->second.wantAverage = Avg;
        it->second.wantStdDev = StdDev;
    }
    return true;
}

// Clears the requests only; results already computed stay in the table until the next reset or
// statistic.
bool Query::RemoveOutput(const AnsiString &Property)
{
    return AddOutput(Property, false, false, false, false);
}

bool Query::IncludeType(int Number)
{
    if (!options)
        return false;
    auto it = std::find_if(options->Types.begin(), options->Types.end(),
                           [Number](const morphType &t) { return t.number == Number; });
    if (it == options->Types.end())
        return false;
    // This is a copy of the type, so later edits to the options' type list do not reach the query.
    // A type included twice is listed twice, and RemoveType takes out one at a time.
    types.push_back(*it);
    return true;
}

bool Query::RemoveType(int Number)
{
    auto it =
        std::find_if(types.begin(), types.end(), [Number](const morphType &t) { return t.number == Number; });
    if (it == types.end())
        return false;
    types.erase(it);
    return true;
}

void Query::Run(bool SkipFilter, const std::function<void(float)> &Report)
{
    if (!optionsSet)
        ShowMessage("Internal Error: Query class not passed correct arguments");
    if (dataSources.empty())
        ShowMessage("Query unable to run - no data sources provided");
    // Tested apart from the two messages above so that both are shown when both conditions hold.
    if (!optionsSet || dataSources.empty())
        return;
    // Skipping the filter uses the included flags as the last filtering left them. If the filter
    // removes the last neuron, the loop below still runs and each requested statistic becomes 0.
    if (!SkipFilter)
        Filter();
    const size_t properties = options->PropertyTable.size();
    size_t done = 0;
    for (auto &[name, entry] : options->PropertyTable) {
        // The share is reported before the property is computed: with four properties the calls
        // get 0, 0.25, 0.5 and 0.75, and 1 is not reported.
        if (Report)
            Report(float(done++) / float(properties));
        if (entry.wantMinimum)
            entry.minimum = Statistic(name, "min");
        if (entry.wantMaximum)
            entry.maximum = Statistic(name, "max");
        if (entry.wantAverage)
            entry.average = Statistic(name, "avg");
        if (entry.wantStdDev)
            entry.stdDev = Statistic(name, "StdDev");
    }
}

// All flags are set first because the later steps only exclude, so an earlier filtering leaves no
// trace on the objects. Neurons go first, as the objects of a dropped neuron need no test, and the
// object passes are skipped when none is left.
void Query::Filter()
{
    IncludeAllObjects();
    if (FilterNeurons()) {
        FilterObjects("fork");
        FilterObjects("cable");
        FilterObjects("seg");
    }
}

void Query::IncludeAllObjects()
{
    for (const NeuronData &d : dataSources) {
        for (forkData &o : d.forks)
            o.included = true;
        for (cableData &o : d.cables)
            o.included = true;
        for (segData &o : d.segs)
            o.included = true;
    }
}

// Failing neurons are erased from the data sources for good: a later Filter or IncludeAllObjects
// does not bring them back, they must be added again.
bool Query::FilterNeurons()
{
    for (size_t i = 0; i < dataSources.size();) {
        std::list<Limitation> working;
        for (Limitation &l : limitations) {
            const AnsiString *origin = FindOrigin(l.property);
            if (!origin || *origin != "neuron")
                continue;
            l.passed = TestLimitation(dataSources[i].neuronProps[l.property], l.value, l.Operator);
            // The list takes a copy, so the test result must be stored in the limitation before
            // this line.
            working.push_back(l);
        }
        if (CombineLimitations(working)) {
            ++i;
            continue;
        }
        if (dataSources.size() == 1) {
            dataSources.clear();
            ShowMessage("There are no neurons in the data list which fit this query");
            return false;
        }
        // The index stays put after an erase because the next neuron moves into this place: if A
        // and B of A, B, C fail, both are erased at index 0 and C is tested there next.
        dataSources.erase(dataSources.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return true;
}

void Query::FilterObjects(const AnsiString &Kind)
{
    // The limitations of this kind, with their names looked up once.
    std::vector<std::pair<Limitation *, PropertyName>> kindLimits;
    // The pointers stay valid during the pass because the limitations live in a list that is not
    // changed here.
    for (Limitation &l : limitations) {
        const AnsiString *origin = FindOrigin(l.property);
        if (origin && *origin == Kind)
            kindLimits.emplace_back(&l, PropertyName(l.property));
    }
    const bool cables = Kind == "cable";
    for (const NeuronData &d : dataSources) {
        // Segments by cable index, for limit_cable_segs (one pass, not one per failing cable).
        std::vector<std::vector<segData *>> cableSegs;
        if (cables && options && options->limit_cable_segs) {
            cableSegs.resize(static_cast<size_t>(std::max(d.cables.size(), 0)));
            for (segData &s : d.segs)
                if (s.cable >= 0 && s.cable < d.cables.size())
                    cableSegs[static_cast<size_t>(s.cable)].push_back(&s);
        }
        // Counts each visited object, also those skipped below, because it must equal the cable's
        // position in the array to pick the right entry of cableSegs.
        int index = -1;
        ForEachObject(d, Kind, [&](morphData &object) {
            ++index;
            // An earlier pass may already have excluded this object, as the cable pass does with
            // segments under limit_cable_segs.
            if (!object.included)
                return;
            if (!object.HasType(types)) {
                object.Exclude(options);
                return;
            }
            std::list<Limitation> working;
            for (auto &[limit, name] : kindLimits) {
                limit->passed = TestLimitation(object.props[name], limit->value, limit->Operator);
                working.push_back(*limit);
            }
            if (CombineLimitations(working))
                return;
            object.Exclude(options);
            if (!cableSegs.empty())
                for (segData *s : cableSegs[static_cast<size_t>(index)])
                    s->Exclude(options);
        });
    }
}

// One passed Or limitation accepts at once, whatever the And ones say. Otherwise at least one And
// is needed and all of them must pass: a passed And with a failed Or gives true, a failed Or alone
// gives false. An empty list accepts, so a kind without limitations is not narrowed.
bool Query::CombineLimitations(const std::list<Limitation> &List)
{
    if (List.empty())
        return true;
    bool anyAnd = false, allAnd = true;
    for (const Limitation &l : List) {
        if (l.Or && l.passed)
            return true;
        if (l.And) {
            anyAnd = true;
            allAnd = allAnd && l.passed;
        }
    }
    return anyAnd && allAnd;
}

bool Query::TestLimitation(float Value, float Limit, const AnsiString &Operator)
{
    if (IsNoValue(Value))
        return false;
    if (Operator == ">")
        return Value > Limit;
    // This is exact float equality, so a computed value that differs in its last digit does not
    // match.
    if (Operator == "=")
        return Value == Limit;
    if (Operator == "<")
        return Value < Limit;
    return false;
}

// The pointer leads into the property table and holds only while that entry exists; take
// GetOrigin's copy to keep the text longer.
const AnsiString *Query::FindOrigin(const AnsiString &Property) const
{
    if (!options)
        return nullptr;
    auto it = options->PropertyTable.find(Property);
    return it == options->PropertyTable.end() ? nullptr : &it->second.origin;
}

AnsiString Query::GetOrigin(const AnsiString &Property) const
{
    const AnsiString *origin = FindOrigin(Property);
    return origin ? *origin : AnsiString();
}

// The standard deviation needs two passes: a nested call gets the mean, then the squared distances
// are averaged and the root taken. It divides by n, not n - 1: for 2, 4 and 6 the mean is 4, the
// squares add up to 8, and the root of 8 / 3 is about 1.63.
float Query::Statistic(const AnsiString &Property, const AnsiString &Stat)
{
    if (!options)
        return 0;
    auto entry = options->PropertyTable.find(Property);
    if (entry == options->PropertyTable.end())
        return 0;
    const AnsiString &origin = entry->second.origin;
    const bool stdDev = Stat == "StdDev";
    const float mean = stdDev ? Statistic(Property, "avg") : 0;
    // The extremes start far outside so that the first value replaces them; this holds for values
    // between -1e20 and 1e20.
    float acc = Stat == "min" ? 1e20f : Stat == "max" ? -1e20f : 0;
    int count = 0;
    const PropertyName name(Property);
    auto take = [&](float v) {
        if (IsNoValue(v))
            return;
        // The squares go in as "avg" because Accumulate adds up for that name only; under "StdDev"
        // it would merely count them.
        if (stdDev)
            Accumulate(count, acc, (v - mean) * (v - mean), "avg");
        else
            Accumulate(count, acc, v, Stat);
    };
    if (origin == "neuron") {
        for (NeuronData &d : dataSources)
            take(d.neuronProps[name]);
    } else if (origin == "seg" || origin == "cable" || origin == "fork") {
        for (const NeuronData &d : dataSources)
            ForEachObject(d, origin, [&](morphData &o) {
                if (o.included)
                    take(o.props[name]);
            });
    } else {
        return 0;
    }
    // Written to the shared table by each call, including those from SummariseNeuron, and
    // WriteSection later chooses its layout by it.
    entry->second.count = count;
    return FinishStatistic(Stat, acc, count);
}

void Query::Accumulate(int &Count, float &Acc, float Value, const AnsiString &Stat)
{
    ++Count;
    if (Stat == "min") {
        if (Value < Acc)
            Acc = Value;
    } else if (Stat == "max") {
        if (Value > Acc)
            Acc = Value;
    } else if (Stat == "avg") {
        Acc += Value;
    }
}

float Query::FinishStatistic(const AnsiString &Stat, float Acc, int Count)
{
    // Without values the accumulator still holds its start value, such as 1e20 for a minimum, and
    // the averages would divide by zero.
    if (Count == 0)
        return 0;
    if (Stat == "avg")
        return Acc / static_cast<float>(Count);
    if (Stat == "StdDev")
        return std::sqrt(Acc / static_cast<float>(Count));
    return Acc;
}

// Gives one value per segment, repeating the value of its cable, fork or neuron. Excluded objects
// give 0 instead of being left out, so the lists of segment, cable and fork properties keep the
// same length and order and can be paired by position. An unknown property gives an empty list.
std::vector<float> Query::SegmentValues(const AnsiString &Property)
{
    Filter();
    const AnsiString origin = GetOrigin(Property);
    const PropertyName name(Property);
    std::vector<float> values;
    for (NeuronData &d : dataSources) {
        for (segData &s : d.segs) {
            if (origin == "neuron") {
                values.push_back(d.neuronProps[name]);
                continue;
            }
            if (s.cable == -1)
                continue;
            if (origin == "seg") {
                values.push_back(s.included ? s.props[name] : 0);
            } else if (origin == "cable") {
                const bool valid = s.cable >= 0 && s.cable < d.cables.size();
                values.push_back(valid && d.cables[s.cable].included ? d.cables[s.cable].props[name] : 0);
            } else if (origin == "fork") {
                values.push_back(s.fork && s.fork->included ? s.fork->props[name] : 0);
            }
        }
    }
    return values;
}

std::vector<float> Query::ObjectValues(const AnsiString &Property, bool DoFilter)
{
    if (DoFilter)
        Filter();
    else
        IncludeAllObjects();
    std::vector<float> values;
    const AnsiString *origin = FindOrigin(Property);
    if (!origin)
        return values;
    const PropertyName name(Property);
    if (*origin == "neuron") {
        for (NeuronData &d : dataSources)
            values.push_back(d.neuronProps[name]);
        return values;
    }
    for (const NeuronData &d : dataSources) {
        if (*origin == "seg") {
            // A segment without a parent is left out here, whereas Statistic takes it in.
            for (segData &s : d.segs)
                if (s.included && s.parent && !IsNoValue(s.props[name]))
                    values.push_back(s.props[name]);
        } else {
            ForEachObject(d, *origin, [&](morphData &o) {
                if (o.included && !IsNoValue(o.props[name]))
                    values.push_back(o.props[name]);
            });
        }
    }
    return values;
}

// Puts the query's own sources aside and works on a copy of Data as the only source, so that
// Statistic sees just this neuron; the results go into the caller's Data. If the filter rejects
// the neuron, the source list is empty and each result is 0.
void Query::SummariseNeuron(NeuronData &Data, bool DoFilter, const std::function<void(float)> &Report)
{
    if (!optionsSet) {
        ShowMessage("Internal Error: Query not passed correct parameters");
        return;
    }
    std::vector<NeuronData> aside;
    aside.swap(dataSources);
    dataSources.push_back(Data);
    IncludeAllObjects();
    if (DoFilter)
        Filter();
    const size_t properties = options->PropertyTable.size();
    size_t done = 0;
    for (const auto &[name, entry] : options->PropertyTable) {
        if (Report) {
            // A stop leaves the data sources of this query as they were.
            try {
                Report(float(done++) / float(properties));
            } catch (...) {
                dataSources.swap(aside);
                throw;
            }
        }
        if (entry.origin == "neuron") {
            // With a single source the minimum is the neuron's own value.
            Data.neuronProps[name] = Statistic(name, "min");
        } else {
            Data.neuronProps["Min " + name] = Statistic(name, "min");
            Data.neuronProps["Max " + name] = Statistic(name, "max");
            Data.neuronProps["Avg " + name] = Statistic(name, "avg");
            Data.neuronProps["StdDev " + name] = Statistic(name, "StdDev");
        }
    }
    // Gives the query its former sources back; the working copy goes away with the local list.
    dataSources.swap(aside);
}

// A section is written only for kinds with at least one requested output. The text is built
// completely before the file is touched.
bool Query::SaveResults(const AnsiString &FileName)
{
    if (!options)
        return false;
    bool neuron = false, fork = false, seg = false, cable = false;
    for (const auto &[name, entry] : options->PropertyTable) {
        if (!(entry.wantMinimum || entry.wantMaximum || entry.wantAverage || entry.wantStdDev))
            continue;
        neuron = neuron || entry.origin == "neuron";
        fork = fork || entry.origin == "fork";
        seg = seg || entry.origin == "seg";
        cable = cable || entry.origin == "cable";
    }
    TStringList lines;
    if (neuron)
        WriteSection(lines, "neuron");
    if (fork)
        WriteSection(lines, "fork");
    if (seg)
        WriteSection(lines, "seg");
    if (cable)
        WriteSection(lines, "cable");
    std::string text;
    for (const AnsiString &line : lines.Lines)
        text += line + "\r\n";
    AnsiString reason;
    if (!WriteFileAtomically(FileName, text, &reason)) {
        ShowMessage("The results file \"" + FileName + "\" could not be written (" + reason +
                    "). The results were not saved; any file of that name was left as it was.");
        return false;
    }
    return true;
}

// Needs the options to be set, which SaveResults has checked, since the table is walked without a
// test.
void Query::WriteSection(TStringList &Lines, const AnsiString &Kind)
{
    const char *title = Kind == "neuron" ? "Neuron"
                        : Kind == "fork" ? "Bifurcation"
                        : Kind == "seg"  ? "Segment"
                                         : "Cable";
    Lines.Add("");
    Lines.Add(AnsiString(title) + " Data");
    Lines.Add("-----------");
    for (const auto &[name, entry] : options->PropertyTable) {
        if (entry.origin != Kind)
            continue;
        if (entry.count < 2) {
            Lines.Add(name + ": \t" + FloatToStr(entry.average));
            continue;
        }
        Lines.Add("");
        // Only requested figures are printed, because the others may still hold results of an
        // earlier request.
        if (entry.wantMinimum)
            Lines.Add("Minimum   " + name + ": \t" + FloatToStr(entry.minimum));
        if (entry.wantMaximum)
            Lines.Add("Maximum   " + name + ": \t" + FloatToStr(entry.maximum));
        if (entry.wantAverage)
            Lines.Add("Average   " + name + ": \t" + FloatToStr(entry.average));
        if (entry.wantStdDev)
            Lines.Add("StdDev of " + name + ": \t" + FloatToStr(entry.stdDev));
    }
}
