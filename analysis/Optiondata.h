#pragma once
// The analysis options: the property table, the segment type table and the flags that steer the
// morphometric computations, the query filter and the MorphML writer; kept in "OptionData.cfg"
// beside the program.
#include "platform/Strings.h"

#include <cstdint>
#include <map>
#include <vector>

class TiXmlElement;
class TiXmlNode;

// Largest options file read: it holds a few KB (a few lines per option, type and property).
constexpr std::int64_t MaxOptionsFileBytes = std::int64_t(1) << 20;

// How a load of the options file ended.
enum class OptionsLoadResult {
    Complete,     // every block was read
    NoGuiOptions, // read, but the file has no GUI options block: the GUI options kept theirs
    Unreadable,   // missing or not well-formed: nothing changed
    NoBoolOpts,   // stopped after the GUI options
    Corrupted,    // the defaults were set and written over the file (its old text kept beside it)
};

// One segment type.
struct morphType {
    AnsiString name;
    int number = 0;
    // Running counter with which the morphometric computation numbers this type's cables; never
    // stored in the options file.
    int nameCounter = 0;
    bool isSoma = false;
};

// One entry of the property table (the property name is the map key).
struct propData {
    AnsiString origin; // "fork", "cable", "seg" or "neuron"
    // Results of the last query statistic over this property.
    float minimum = 0;
    float maximum = 0;
    float average = 0;
    float stdDev = 0;
    float defaultInterval = 1; // bin width of histograms and interval graphs
    int count = 0;             // number of values the last statistic used
    // Outputs the current query asks for.
    bool wantMinimum = false;
    bool wantMaximum = false;
    bool wantAverage = false;
    bool wantStdDev = false;
};

// Ordered by plain byte-wise comparison of the names (std::string compares unsigned bytes), so
// every walk over the table lists the properties in the same order.
using PropertyTableMap = std::map<AnsiString, propData>;

class OptionData
{
public:
    // Empty: no properties, no types, every flag false, PKval 0. The owner then loads the options
    // file or sets the defaults.
    OptionData() = default;
    OptionData(const OptionData &) = default;
    OptionData &operator=(const OptionData &Other) = default;

    void SetDefaults();
    void BuildPropertyTable();
    void SetDefaultIntervals();
    bool AddType(int Number, const AnsiString &Name, bool IsSoma);
    bool RemoveType(int Number);

    // Writes the options file through a temporary file that replaces the old one; false (with a
    // message) when it cannot be written, and the old file then stays as it was.
    bool SaveOptions();
    // Reads the options file into this object; false when it is missing, unreadable or corrupted
    // (an unreadable one's LoadFault shown).
    bool LoadOptions();
    // The same load, telling how it ended. Unreadable is not shown: LoadFault says why, for the
    // caller's one message about the file.
    OptionsLoadResult LoadOptionsFile();
    // Why the last LoadOptionsFile found the file Unreadable, naming it and, for text that does not
    // parse, the line: "<path>, line 3: Error reading end tag."; empty after any other result.
    const AnsiString &LoadFault() const { return loadFault; }

    // Path of the options file: the program's folder followed by "OptionData.cfg".
    static AnsiString OptionsFilePath();

    // Writes these options over an options file that did not load completely. The old file is
    // first kept beside it as "OptionData.cfg.corrupted" (or ".corrupted-2", "-3" ... when that
    // name is taken: an earlier one is never replaced), by a new link to it, or renamed where the
    // file system has none: nothing of it is copied, whatever its size, and it keeps its owner
    // and permissions. One message, starting "Options File is corrupted", names the file (with
    // the LoadFault of an unreadable one), what it now holds (NewOptions, e.g. "the default
    // options") and where its old text is kept; when the keeping or the write fails the file is
    // left as it was and the message says so. Without any file these options are simply saved.
    // Answers whether the file now holds these options.
    bool ResetOptionsFile(const AnsiString &NewOptions);

    static void WriteOption(const AnsiString &Tag, const AnsiString &Value, TiXmlNode *Parent);
    static void WriteTypeRef(int Number, const AnsiString &Name, bool IsSoma, TiXmlNode *Parent);
    static void WriteProp(const AnsiString &Name, const propData &Entry, TiXmlNode *Parent);
    // Texts of the element's first children named FirstName and SecondName ("" for a child
    // without text); throws platform::Exception when either child is missing.
    static void ReadTagValue(const TiXmlElement *Element, const AnsiString &FirstName,
                             const AnsiString &SecondName, AnsiString &First, AnsiString &Second);

    // The property table and its byte-wise name order.
    PropertyTableMap PropertyTable;
    bool ReverseMouseZoom = false;
    bool ZoomToCursor = false;
    bool avgBOcable = false;
    bool get_PK_from_rall = false;
    bool get_PK_from_avg_rall = false;
    float PKval = 0;
    bool limit_cable_cable = false;
    bool limit_cable_segs = false;
    bool limit_cable_fork = false;
    bool limit_fork_fork = false;
    bool limit_fork_parent = false;
    bool limit_fork_child = false;
    bool incCellBody = false;
    bool incSegProps = false;
    bool incCableProps = false;
    bool incForkProps = false;
    bool incNeuronProps = false;
    bool incCables = false;
    // The segment types in insertion order; each number at most once.
    std::vector<morphType> Types;

private:
    AnsiString loadFault;
    // The options file's text as SaveOptions writes it.
    std::string OptionsText() const;
    void SetPropertyEntry(const AnsiString &Name, const AnsiString &Origin, float Interval);
};
