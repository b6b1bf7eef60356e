#pragma once
// A query over the morphometric data of several neurons: limitations on property values and the
// included segment types filter the forks, cables and segments; the statistics the user asks for
// are kept in the shared options' property table and written to a results file. The same class
// supplies the value lists of graphs and statistical tests and the per-neuron summaries of the
// MorphML writer.
#include "analysis/Neurondata.h"
#include "analysis/Optiondata.h"
#include "platform/Strings.h"

#include <functional>
#include <list>
#include <vector>

class TStringList;

class Query
{
public:
    // One condition of a query.
    struct Limitation {
        bool passed = false; // result of the last test
        bool And = false;
        bool Or = false;
        AnsiString property;
        AnsiString Operator; // ">", "=" or "<"
        float value = 0;
        // "And Seg Length > 10"; the dialogs list and remove limitations by this text.
        AnsiString Text() const;
    };

    explicit Query(OptionData *Options);
    Query(const Query &) = default;
    Query &operator=(const Query &) = default;

    void SetOptions(OptionData *Options);
    OptionData *GetOptions() const { return options; }
    void ResetOutputs();

    // Data sources. AddFile answers the new data id, or -1 (with a message) when the file is of
    // no known kind or cannot be read.
    int AddFile(const AnsiString &FileName);
    int AddNeuronData(const NeuronData &Data);
    bool RemoveNeuron(int DataId);
    void ClearData();
    const std::vector<NeuronData> &DataSources() const { return dataSources; }

    bool AddLimitation(int Position, bool And, bool Or, const AnsiString &Property,
                       const AnsiString &Operator, float Value);
    bool RemoveLimitation(const AnsiString &Text);
    std::vector<AnsiString> GetLimitationTexts() const;

    bool AddOutput(const AnsiString &Property, bool Min, bool Max, bool Avg, bool StdDev);
    bool RemoveOutput(const AnsiString &Property);

    bool IncludeType(int Number);
    bool RemoveType(int Number);
    std::vector<morphType> GetTypes() const { return types; }

    // Report, when given, hears the share done (0 to 1) after each property; it may throw to
    // stop the run, which leaves the table's results of the properties not yet reached as they
    // were.
    void Run(bool SkipFilter, const std::function<void(float)> &Report = {});
    void Filter();
    void IncludeAllObjects();
    bool FilterNeurons();
    void FilterObjects(const AnsiString &Kind);
    static bool CombineLimitations(const std::list<Limitation> &List);
    // An undefined value (NoValue) satisfies no limitation.
    static bool TestLimitation(float Value, float Limit, const AnsiString &Operator);

    float Statistic(const AnsiString &Property, const AnsiString &Stat);
    static void Accumulate(int &Count, float &Acc, float Value, const AnsiString &Stat);
    static float FinishStatistic(const AnsiString &Stat, float Acc, int Count);
    // The origin of the property's table entry, or null when the table has none.
    const AnsiString *FindOrigin(const AnsiString &Property) const;
    AnsiString GetOrigin(const AnsiString &Property) const;

    std::vector<float> SegmentValues(const AnsiString &Property);
    // The values of the property over the included objects, missing values left out; filtered
    // by the query first, or with every object included when DoFilter is false.
    std::vector<float> ObjectValues(const AnsiString &Property, bool DoFilter = true);
    // Report as for Run.
    void SummariseNeuron(NeuronData &Data, bool Filter, const std::function<void(float)> &Report = {});

    // Writes the results file (CR LF lines) through a temporary file; false, with a message and
    // the old file kept, when it cannot be written.
    bool SaveResults(const AnsiString &FileName);
    void WriteSection(TStringList &Lines, const AnsiString &Kind);

private:
    std::list<Limitation> limitations;
    std::vector<NeuronData> dataSources;
    std::vector<morphType> types;
    int lastDataId = -1;
    bool optionsSet = false;
    OptionData *options = nullptr;
};
