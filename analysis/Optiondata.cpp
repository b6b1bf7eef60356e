/*
 * Holds the analysis options in memory and converts them to and from an XML file in the program's
 * folder. SetDefaults fills the members, OptionsText turns them into XML text, and LoadOptionsFile
 * reads the same tags back into the same members, so the writing and reading sides must agree on
 * every tag name. A load that meets a structural gap sets the defaults and then calls
 * ResetOptionsFile, which first keeps the old file under a second name and only then writes the
 * current members over it. loadFault carries the reason for an unreadable file from the load to
 * the messages shown later.
 */
#include "analysis/Optiondata.h"

#include "analysis/Xmlhandler.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/RegularFile.h"
#include "platform/StringList.h"
#include "platform/System.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// One row of the default table: the property's name, the kind of object it is measured on, and its
// default interval. Rows are matched to PropertyTable entries by name, so a name must be unique
// here.
struct PropertyDefault {
    const char *name;
    const char *origin;
    float interval;
};

// The 36 properties in the order the table is built ("Branch Order" takes its origin from
// avgBOcable when the table is built).
constexpr PropertyDefault propertyDefaults[] = {
    {"Asymmetry", "fork", 0.05f},
    {"Daughter Ratio", "fork", 0.05f},
    {"Local Bifurcation Torque", "fork", 5},
    {"Remote Bifurcation Torque", "fork", 5},
    {"Local Amplitude Angle", "fork", 5},
    {"Ralls Power Correction", "fork", 0.25f},
    {"Ralls Power Constant", "fork", 1},
    {"Remote Amplitude Angle", "fork", 5},
    {"Local Bifurcation Tilt", "fork", 5},
    {"Remote Bifurcation Tilt", "fork", 5},
    {"Diameter Ratio", "fork", 0.25f},
    {"Cable Contraction", "cable", 0.05f},
    {"Cable Fragmentation", "cable", 2.5f},
    {"Cable Euclidian Length", "cable", 10},
    {"Cable Path Length", "cable", 10},
    {"Cable Euclidian Distance", "cable", 25},
    {"Cable Path Distance", "cable", 25},
    {"Burkes Cable Taper", "cable", 0.1f},
    {"Hillmans Cable Taper", "cable", 0.05f},
    {"Branch Order", "cable", 1},
    {"Seg Area", "seg", 1},
    {"Seg Length", "seg", 1},
    {"Seg Diameter", "seg", 0.025f},
    {"Seg Volume", "seg", 0.5f},
    {"Burkes Seg Taper", "seg", 0.005f},
    {"Hillmans Seg Taper", "seg", 0.01f},
    {"Seg Path Distance", "seg", 10},
    {"Seg Euclidian Distance", "seg", 10},
    {"Total Area", "neuron", 50},
    {"Total Volume", "neuron", 100},
    {"Contraction of Neuron", "neuron", 0.025f},
    {"Number of Bifurcations", "neuron", 10},
    {"Number of Segments", "neuron", 50},
    {"Number of Stems", "neuron", 1},
    {"Number of Terminals", "neuron", 2},
    {"Number of Cables", "neuron", 2},
};

const char *const fileName = "OptionData.cfg";

// The load compares values with exactly "true", so this spelling must not change on one side
// alone.
AnsiString BoolText(bool value)
{
    return value ? "true" : "false";
}

// TinyXML takes ownership of what is linked; the returned pointer stays valid with the parent.
template <class T> T *LinkChild(TiXmlNode *parent, std::unique_ptr<T> child)
{
    return static_cast<T *>(parent->LinkEndChild(child.release()));
}

// The element belongs to Parent as soon as it is made, so callers fill it through the returned
// pointer and must not delete it.
TiXmlElement *NewChild(TiXmlNode *parent, const char *name)
{
    return LinkChild(parent, std::make_unique<TiXmlElement>(name));
}

const char *const corruptedText = "Options File is corrupted";

// A structural gap of a file that was found and parsed: the load ends as corrupted.
[[noreturn]] void Corrupted()
{
    throw platform::Exception(corruptedText);
}

// Syncs the folder holding Path, so that a name made in it is on the disk.
void SyncFolderOf(const AnsiString &Path)
{
    // A path without a folder part gives an empty folder, which stands for the current directory.
    // A folder that cannot be opened or synced is passed over in silence: the new name exists by
    // then, only its durability is less certain.
    const AnsiString folder = ExtractFilePath(Path);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Keeps the file at Path under a new name beside it: Path + ".corrupted", or with "-2", "-3" ...
// behind when that name is taken; an existing name is never replaced. The new name is a second
// link to the file (a link's target), which the safe save that then replaces Path leaves alone;
// where the file system has no such links, Path itself is renamed (Moved). Nothing is copied, so
// this costs nothing whatever the file's size, and the kept file has its owner and permissions.
// Answers false with Reason set when no name is free or the file cannot be kept.
bool KeepAside(const AnsiString &Path, AnsiString &Kept, bool &Moved, AnsiString &Reason)
{
    constexpr int MostCopies = 1000;
    Moved = false;
    for (int n = 1; n <= MostCopies; ++n) {
        // For OptionData.cfg the names tried are OptionData.cfg.corrupted for n = 1, then
        // OptionData.cfg.corrupted-2, and so on up to -1000.
        Kept = Path + ".corrupted" + (n > 1 ? "-" + std::to_string(n) : "");
        // linkat fails with EEXIST on a taken name, so testing the name and claiming it are one
        // step and no separate existence check is needed.
        if (::linkat(AT_FDCWD, Path.c_str(), AT_FDCWD, Kept.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            SyncFolderOf(Kept);
            return true;
        }
        // These errors mean that a link cannot be made here at all, so another name would not help
        // and the rename is tried at once. EEXIST is not among them: a taken name goes straight on
        // to the next n. RENAME_NOREPLACE gives the rename the same refusal to overwrite.
        if (errno == EPERM || errno == EXDEV || errno == EOPNOTSUPP || errno == EMLINK) {
            if (::renameat2(AT_FDCWD, Path.c_str(), AT_FDCWD, Kept.c_str(), RENAME_NOREPLACE) == 0) {
                Moved = true;
                SyncFolderOf(Kept);
                return true;
            }
        }
        // errno belongs to whichever call failed last, the rename if it was tried and otherwise
        // the link. Nothing that could change errno may be put between those calls and this test.
        if (errno == EEXIST)
            continue;
        Reason = std::strerror(errno);
        return false;
    }
    Reason = std::to_string(MostCopies) + " earlier copies are in the way";
    return false;
}

// Never returns null. A null parent counts as a missing child, so the result of an unchecked
// lookup can be passed in directly.
const TiXmlElement *RequireChild(const TiXmlNode *parent, const char *name)
{
    const TiXmlElement *child = parent ? parent->FirstChildElement(name) : nullptr;
    if (!child)
        Corrupted();
    return child;
}

// A number of the file: anything the decimal parser refuses, or what no float can hold, is a
// corrupted file.
float ParseFloat(const AnsiString &text)
{
    double value = StrToFloat(text);
    // The range is checked while the value is still a double, because converting one beyond the
    // float range is undefined. 1e39, for example, is a valid double but exceeds the largest
    // float, about 3.4e38.
    if (!RoundsToFiniteFloat(value))
        Corrupted();
    return static_cast<float>(value);
}

// A missing child ends the load as corrupted, but a child that is present without text gives an
// empty string: GetText answers null there, and a string must not be built from null.
AnsiString ChildText(const TiXmlElement *element, const char *name)
{
    const TiXmlElement *child = RequireChild(element, name);
    const char *text = child->GetText();
    return text ? text : "";
}
} // namespace

// The two parts are joined as they are, so ProgramDir has to end with a separator.
AnsiString OptionData::OptionsFilePath()
{
    return platform::ProgramDir() + fileName;
}

// Writes the options as they now stand in memory; NewOptions is only their description for the
// messages. The caller must therefore set the wanted values before the call. Answers true only
// when the new file is in place, and each failure after the first check leaves by its own message.
bool OptionData::ResetOptionsFile(const AnsiString &NewOptions)
{
    const AnsiString path = OptionsFilePath();
    AnsiString reason;
    {
        std::int64_t size = 0;
        OpenFailure failure = OpenFailure::None;
        // The file is opened only to learn its state and is closed again at once. A missing file
        // needs no keeping and is simply saved; one that exists but cannot be opened as a regular
        // file is left alone, since its text could not be preserved.
        const int fd = OpenRegularFile(path, size, reason, &failure);
        if (fd < 0 && failure == OpenFailure::Missing)
            return SaveOptions(); // nothing to keep
        if (fd < 0) {
            ShowMessage(AnsiString(corruptedText) + ": " + path + " could not be kept (" + reason +
                        "), so it was not replaced with " + NewOptions + ".");
            return false;
        }
        ::close(fd);
    }
    // What the load found wrong, naming the file, leads the message; "It" then stands for the file.
    AnsiString fault = loadFault;
    if (!fault.empty() && fault.back() == '.')
        fault.pop_back();
    const AnsiString head = AnsiString(corruptedText) + ": ";
    const AnsiString subject = fault.empty() ? path : fault + ". It";
    AnsiString kept;
    bool moved = false;
    // This must succeed before anything is written: from here on the old text has a name that
    // replacing the file does not touch.
    if (!KeepAside(path, kept, moved, reason)) {
        ShowMessage(fault.empty() ? head + "its old text could not be kept beside " + path + " (" + reason +
                                        "), so the file was not replaced with " + NewOptions + "."
                                  : head + fault + ". Its old text could not be kept beside it (" + reason +
                                        "), so it was not replaced with " + NewOptions + ".");
        return false;
    }
    // On failure the step above is undone in the way it was done: a renamed file is moved back,
    // unless something has since taken its name, while a linked one just loses its second name.
    if (!WriteFileAtomically(path, OptionsText(), &reason)) {
        // The file itself still holds the text, or gets it back.
        if (moved)
            ::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        else
            ::unlink(kept.c_str());
        ShowMessage(head + subject + " could not be replaced with " + NewOptions + " (" + reason +
                    "); it was left as it was.");
        return false;
    }
    // A file written anew where the old one was renamed away takes the old one's permissions.
    struct stat old {
    };
    // st_mode also holds the file type, which the mask removes: 0100640 becomes 0640. The set-id
    // and sticky bits are kept.
    if (moved && ::stat(kept.c_str(), &old) == 0)
        ::chmod(path.c_str(), old.st_mode & 07777);
    ShowMessage(head + subject + " was replaced with " + NewOptions + "; its old text is kept in " + kept +
                ".");
    return true;
}

// Replaces an entry of the same name completely, or adds a new one.
void OptionData::SetPropertyEntry(const AnsiString &Name, const AnsiString &Origin, float Interval)
{
    propData entry;
    entry.origin = Origin;
    entry.defaultInterval = Interval;
    PropertyTable[Name] = entry;
}

// The order of the first three steps matters: BuildPropertyTable reads avgBOcable to choose the
// origin of "Branch Order", and SetDefaultIntervals changes only entries that the table already
// holds.
void OptionData::SetDefaults()
{
    avgBOcable = true;
    BuildPropertyTable();
    SetDefaultIntervals();
    get_PK_from_rall = false;
    get_PK_from_avg_rall = false;
    PKval = 1.5f;
    limit_cable_cable = true;
    limit_cable_segs = true;
    limit_cable_fork = false;
    limit_fork_fork = true;
    limit_fork_parent = false;
    limit_fork_child = false;
    AddType(1, "Soma", true);
    AddType(2, "Axon", false);
    AddType(3, "Basal", false);
    AddType(4, "Apical", false);
    incCellBody = false;
    incSegProps = false;
    incCableProps = false;
    incForkProps = false;
    incNeuronProps = false;
    incCables = false;
    ReverseMouseZoom = false;
    ZoomToCursor = true;
}

// Sets every listed property's interval to 1, so a call must be followed by SetDefaultIntervals or
// by intervals from elsewhere. "Branch Order" is measured per cable when avgBOcable is true and
// per segment otherwise, whatever its row says.
void OptionData::BuildPropertyTable()
{
    for (const PropertyDefault &p : propertyDefaults) {
        AnsiString origin = p.origin;
        if (AnsiString(p.name) == "Branch Order")
            origin = avgBOcable ? "cable" : "seg";
        SetPropertyEntry(p.name, origin, 1);
    }
}

// Leaves origins alone and skips names absent from the table, so it never creates an entry.
void OptionData::SetDefaultIntervals()
{
    for (const PropertyDefault &p : propertyDefaults) {
        auto it = PropertyTable.find(p.name);
        if (it != PropertyTable.end())
            it->second.defaultInterval = p.interval;
    }
}

// Numbers stay unique and the first entry wins: adding a number that is present changes neither
// its name nor its soma flag, and answers false.
bool OptionData::AddType(int Number, const AnsiString &Name, bool IsSoma)
{
    for (const morphType &t : Types)
        if (t.number == Number)
            return false;
    morphType type;
    type.name = Name;
    type.number = Number;
    type.isSoma = IsSoma;
    Types.push_back(type);
    return true;
}

// Removing the first match is enough because AddType admits a number once. The erase shifts the
// later entries, so pointers and iterators into Types do not survive it.
bool OptionData::RemoveType(int Number)
{
    auto it =
        std::find_if(Types.begin(), Types.end(), [&](const morphType &t) { return t.number == Number; });
    if (it == Types.end())
        return false;
    Types.erase(it);
    return true;
}

void OptionData::WriteOption(const AnsiString &Tag, const AnsiString &Value, TiXmlNode *Parent)
{
    TiXmlElement *option = NewChild(Parent, "option");
    // The handler has no document here; it serves only for AddTextElement, which is told the
    // element to add to.
    xmlHandler xml("", nullptr);
    xml.AddTextElement("tag", Tag, option);
    xml.AddTextElement("value", Value, option);
}

void OptionData::WriteTypeRef(int Number, const AnsiString &Name, bool IsSoma, TiXmlNode *Parent)
{
    TiXmlElement *typeRef = NewChild(Parent, "TypeRef");
    xmlHandler xml("", nullptr);
    xml.AddTextElement("TypeNum", IntToStr(Number), typeRef);
    xml.AddTextElement("TypeName", Name, typeRef);
    xml.AddTextElement("isSoma", BoolText(IsSoma), typeRef);
}

void OptionData::WriteProp(const AnsiString &Name, const propData &Entry, TiXmlNode *Parent)
{
    TiXmlElement *prop = NewChild(Parent, "Prop");
    xmlHandler xml("", nullptr);
    xml.AddTextElement("PropName", Name, prop);
    xml.AddTextElement("Origin", Entry.origin, prop);
    xml.AddTextElement("DefaultInterval", FloatToStr(Entry.defaultInterval), prop);
}

// Both children must exist, otherwise the load ends as corrupted; either may be empty. The names
// are parameters, but the order of the results follows the order of the names.
void OptionData::ReadTagValue(const TiXmlElement *Element, const AnsiString &FirstName,
                              const AnsiString &SecondName, AnsiString &First, AnsiString &Second)
{
    First = ChildText(Element, FirstName.c_str());
    Second = ChildText(Element, SecondName.c_str());
}

// Builds the whole document in memory and returns its text, so a caller has the complete content
// before it touches the old file.
std::string OptionData::OptionsText() const
{
    TiXmlDocument doc;
    xmlHandler xml(OptionsFilePath(), &doc);

    xml.AddDeclaration();
    xml.AddComment("This file stores option settings for the morphology analysis suite", &doc);
    xml.AddComment("You are advised to not attempt a manual edit", &doc);
    xml.AddComment("Options related to graphics user interface", &doc);
    TiXmlElement *guiOuter = NewChild(&doc, "GUI_options");
    // The element is nested in another of the same name, and LoadOptionsFile looks for exactly
    // these two levels.
    TiXmlElement *gui = NewChild(guiOuter, "GUI_options");
    WriteOption("ReverseMouseZoom", BoolText(ReverseMouseZoom), gui);
    WriteOption("ZoomToCursor", BoolText(ZoomToCursor), gui);

    xml.AddComment("Options related to morphological analysis", &doc);
    TiXmlElement *morph = NewChild(&doc, "morph_analysis_options");
    TiXmlElement *bools = NewChild(morph, "BoolOpts");
    // LoadOptionsFile has the same list with pointers to the members. A flag must be added to
    // both: one listed only here is written but ignored on loading, and one listed only there is
    // never saved.
    const std::pair<const char *, bool> flags[] = {
        {"avgBOcable", avgBOcable},
        {"get_PK_from_rall", get_PK_from_rall},
        {"get_PK_from_avg_rall", get_PK_from_avg_rall},
        {"limit_cable_cable", limit_cable_cable},
        {"limit_cable_fork", limit_cable_fork},
        {"limit_cable_segs", limit_cable_segs},
        {"limit_fork_fork", limit_fork_fork},
        {"limit_fork_parent", limit_fork_parent},
        {"limit_fork_child", limit_fork_child},
        {"incCellBody", incCellBody},
        {"incSegProps", incSegProps},
        {"incCableProps", incCableProps},
        {"incForkProps", incForkProps},
        {"incNeuronProps", incNeuronProps},
        {"incCables", incCables},
    };
    for (const auto &[tag, value] : flags)
        WriteOption(tag, BoolText(value), bools);
    TiXmlElement *floats = NewChild(morph, "FloatOpts");
    WriteOption("PKval", FloatToStr(PKval), floats);
    TiXmlElement *typeRefs = NewChild(morph, "TypeRefs");
    for (const morphType &t : Types)
        WriteTypeRef(t.number, t.name, t.isSoma, typeRefs);
    TiXmlElement *props = NewChild(morph, "PropData");
    for (const auto &[name, entry] : PropertyTable)
        WriteProp(name, entry, props);

    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

// Shows a message and answers false on failure; the options in memory are unaffected either way.
bool OptionData::SaveOptions()
{
    // The document printer's layout, written beside the old file and renamed over it, so a failed
    // write never leaves a truncated options file behind.
    const AnsiString path = OptionsFilePath();
    AnsiString reason;
    if (!WriteFileAtomically(path, OptionsText(), &reason)) {
        ShowMessage("bool OptionData::SaveOptions() - Could not write the options file " + path + " (" +
                    reason + ")");
        return false;
    }
    return true;
}

// A file without GUI options still counts as loaded, since the analysis options were read. Only
// the unreadable case is reported here, because LoadOptionsFile has already shown its own message
// for the others.
bool OptionData::LoadOptions()
{
    const OptionsLoadResult result = LoadOptionsFile();
    if (result == OptionsLoadResult::Unreadable)
        ShowMessage(loadFault);
    return result == OptionsLoadResult::Complete || result == OptionsLoadResult::NoGuiOptions;
}

// Changes the members as it reads, without a temporary copy. Options the file does not mention
// keep their present values, so the caller should have sensible ones set beforehand. A file that
// cannot be read or parsed changes no option and is not replaced.
OptionsLoadResult OptionData::LoadOptionsFile()
{
    const AnsiString path = OptionsFilePath();
    TiXmlDocument doc;
    xmlHandler xml(path, &doc);
    AnsiString error;
    XmlLoadFailure failure = XmlLoadFailure::None;
    loadFault.clear();
    int line = 0;
    if (!LoadXmlFile(doc, path, MaxOptionsFileBytes, error, &failure, &line)) {
        // A line number above 0 places the fault inside the text; without one, only the path and
        // the error are given.
        loadFault = line > 0 ? path + ", line " + IntToStr(line) + ": " + error : path + ": " + error;
        return OptionsLoadResult::Unreadable;
    }
    bool guiFound = true;

    try {
        const TiXmlElement *guiOuter = doc.FirstChildElement("GUI_options");
        const TiXmlElement *gui = guiOuter ? guiOuter->FirstChildElement("GUI_options") : nullptr;
        const TiXmlElement *guiOption = gui ? gui->FirstChildElement("option") : nullptr;
        // Missing GUI options are reported but do not stop the load; the outcome is remembered in
        // guiFound for the result.
        if (!guiOption) {
            guiFound = false;
            ShowMessage("Could not find GUI options in OptionData.cfg");
        } else {
            // The walk takes every following sibling whatever its name, so any element here
            // without a tag and a value ends the load as corrupted. An unknown tag is ignored.
            for (const TiXmlElement *e = guiOption; e; e = e->NextSiblingElement()) {
                AnsiString tag, value;
                ReadTagValue(e, "tag", "value", tag, value);
                if (tag == "ReverseMouseZoom")
                    ReverseMouseZoom = value == "true";
                else if (tag == "ZoomToCursor")
                    ZoomToCursor = value == "true";
            }
        }

        const TiXmlElement *morph = doc.FirstChildElement("morph_analysis_options");
        const TiXmlElement *bools = morph ? morph->FirstChildElement("BoolOpts") : nullptr;
        const TiXmlElement *boolOption = bools ? bools->FirstChildElement("option") : nullptr;
        // Unlike the sections below, a missing BoolOpts returns at once: no defaults are set and
        // the file is not replaced, while GUI options read above stay in effect.
        if (!boolOption) {
            ShowMessage("Invalid options file - could not find morph_analysis_options -> BoolOpts -> option");
            return OptionsLoadResult::NoBoolOpts;
        }
        const std::pair<const char *, bool *> flags[] = {
            {"avgBOcable", &avgBOcable},
            {"get_PK_from_rall", &get_PK_from_rall},
            {"get_PK_from_avg_rall", &get_PK_from_avg_rall},
            {"limit_cable_cable", &limit_cable_cable},
            {"limit_cable_fork", &limit_cable_fork},
            {"limit_cable_segs", &limit_cable_segs},
            {"limit_fork_fork", &limit_fork_fork},
            {"limit_fork_parent", &limit_fork_parent},
            {"limit_fork_child", &limit_fork_child},
            {"incCellBody", &incCellBody},
            {"incSegProps", &incSegProps},
            {"incCableProps", &incCableProps},
            {"incForkProps", &incForkProps},
            {"incNeuronProps", &incNeuronProps},
            {"incCables", &incCables},
        };
        for (const TiXmlElement *e = boolOption; e; e = e->NextSiblingElement()) {
            AnsiString tag, value;
            ReadTagValue(e, "tag", "value", tag, value);
            // Only the exact text "true" switches a flag on; "True" or "1" switches it off.
            for (const auto &[name, flag] : flags)
                if (tag == name)
                    *flag = value == "true";
        }

        // The section itself is required, but it may hold no options, in which case PKval keeps
        // its value.
        const TiXmlElement *floats = RequireChild(morph, "FloatOpts");
        for (const TiXmlElement *e = floats->FirstChildElement("option"); e; e = e->NextSiblingElement()) {
            AnsiString tag, value;
            ReadTagValue(e, "tag", "value", tag, value);
            if (tag == "PKval")
                PKval = ParseFloat(value);
        }

        const TiXmlElement *typeRefs = RequireChild(morph, "TypeRefs");
        for (const TiXmlElement *e = typeRefs->FirstChildElement("TypeRef"); e; e = e->NextSiblingElement()) {
            int number = StrToInt(ChildText(e, "TypeNum"));
            AnsiString name = ChildText(e, "TypeName");
            bool isSoma = ChildText(e, "isSoma") == "true";
            // The result is ignored on purpose of the loop: a number that is already known, from
            // before the load or from earlier in the file, keeps its entry and reading goes on.
            AddType(number, name, isSoma);
        }

        const TiXmlElement *propData = RequireChild(morph, "PropData");
        for (const TiXmlElement *e = propData->FirstChildElement("Prop"); e; e = e->NextSiblingElement()) {
            AnsiString name = ChildText(e, "PropName");
            AnsiString origin = ChildText(e, "Origin");
            float interval = ParseFloat(ChildText(e, "DefaultInterval"));
            // Here the file wins: its origin and interval replace those already in the table, and
            // a name not in the default list is added too.
            SetPropertyEntry(name, origin, interval);
        }
    } catch (const platform::Exception &) {
        // Some members may already hold values from the file, so the defaults are set first;
        // ResetOptionsFile then writes these members out. In the opposite order the new file would
        // hold the half-read options.
        SetDefaults();
        ResetOptionsFile("the default options");
        return OptionsLoadResult::Corrupted;
    }
    return guiFound ? OptionsLoadResult::Complete : OptionsLoadResult::NoGuiOptions;
}
