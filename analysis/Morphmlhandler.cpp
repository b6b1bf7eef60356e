/*
 * Saves a neuron reconstruction as MorphML and reads it back, either as a tree or as measured
 * data. Saving measures the tree, then streams the text through XmlStream into a file that is
 * replaced atomically. Loading parses the file into document, and the readers turn its elements
 * into plain records that are checked before they become pointers. LoadNeuronData takes the stored
 * measures when CheckSections finds them complete, and otherwise builds a temporary tree and
 * measures that. The readers report faults by throwing, and the two load methods turn a
 * platform::Exception into a message and a failed result.
 */
#include "analysis/Morphmlhandler.h"

#include "analysis/Query.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/Exceptions.h"
#include "platform/FloatText.h"
#include "platform/Messages.h"
#include "platform/SafeSave.h"
#include "platform/StringList.h"

#include <QIODevice>
#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
const char *const SchemaNamespace = "http://morphml.org/morphml/schema/1.1.0";
const char *const SchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";

// Where a fault lies, for the messages: "segment 3 (line 12)".
AnsiString Where(const char *What, int Position, const TiXmlNode *Node)
{
    return AnsiString(What) + " " + IntToStr(Position) + " (line " + IntToStr(Node ? Node->Row() : 0) + ")";
}

// Gives an empty text for a missing element or one without text, so callers need no null test. The
// pointer belongs to the document and ends with it.
const char *ElementText(const TiXmlElement *Element)
{
    const char *text = Element ? Element->GetText() : nullptr;
    return text ? text : "";
}

// The conversion error is thrown again as a platform::Exception with the place in the file in
// front, which is what the load methods catch and show.
int ToInt(const AnsiString &Text, const AnsiString &Context)
{
    try {
        return StrToInt(Text);
    } catch (const EConvertError &e) {
        throw platform::Exception(Context + ": " + e.Message);
    }
}

// A number that a float holds (no infinity, no NaN, nothing beyond the float range).
float ToFloat(const AnsiString &Text, const AnsiString &Context)
{
    double value;
    try {
        value = StrToFloat(Text);
    } catch (const EConvertError &e) {
        throw platform::Exception(Context + ": " + e.Message);
    }
    // Checked before the cast, because converting a double beyond the float range to float is
    // undefined.
    if (!RoundsToFiniteFloat(value))
        throw platform::Exception(Context + ": '" + Text +
                                  "' is not a number a single-precision value can hold");
    return static_cast<float>(value);
}

// A position stored as a number: a whole number from 0 below Count.
int ToPosition(float Value, int Count, const AnsiString &Context)
{
    // The negated comparison refuses NaN as well. With Count 5 the values 0 to 4 pass, while -1,
    // 2.5 and 5 are refused.
    if (!(Value >= 0) || Value >= static_cast<float>(Count) || Value != std::floor(Value))
        throw platform::Exception(Context + ": " + FloatToStr(Value) + " is not a position from 0 to " +
                                  IntToStr(Count - 1));
    return static_cast<int>(Value);
}

// Follows the first child of each name and does not go back to try a later sibling. A null start
// or a missing step gives null, so calls can be nested without tests between them.
const TiXmlElement *Path(const TiXmlNode *From, std::initializer_list<const char *> Names)
{
    const TiXmlElement *e = nullptr;
    for (const char *name : Names) {
        e = From ? From->FirstChildElement(name) : nullptr;
        if (!e)
            return nullptr;
        From = e;
    }
    return e;
}

// Visits direct children in the order of the file, and none for a null parent. The walk cannot be
// stopped from inside f, so callers that want to stop set a flag and return early on the remaining
// children.
template <class F> void ForEachChild(const TiXmlElement *Parent, const char *Name, F f)
{
    if (!Parent)
        return;
    for (const TiXmlElement *e = Parent->FirstChildElement(Name); e; e = e->NextSiblingElement(Name))
        f(e);
}

// Properties are returned in file order with repeated tags kept, so the last one wins when a
// caller stores them in a map. A property without a tag is an error here, whereas
// ReadNeuronProperties merely stops at it.
std::vector<MorphMLhandler::PropertyRecord> ReadPropertyList(const TiXmlElement *Owner,
                                                             const AnsiString &Context)
{
    std::vector<MorphMLhandler::PropertyRecord> props;
    ForEachChild(Owner ? Owner->FirstChildElement("properties") : nullptr, "property",
                 [&](const TiXmlElement *p) {
                     const TiXmlElement *tag = p->FirstChildElement("tag");
                     if (!tag)
                         throw platform::Exception(Context + ": a property without its tag (line " +
                                                   IntToStr(p->Row()) + ")");
                     MorphMLhandler::PropertyRecord record;
                     record.tag = ElementText(tag);
                     record.value = ToFloat(ElementText(p->FirstChildElement("value")),
                                            Context + ", property \"" + record.tag + "\"");
                     props.push_back(record);
                 });
    return props;
}
} // namespace

// xml is given the raw pointer of document, so document has to be declared before xml in the
// class. Whoever replaces document later must also set xml->document.
MorphMLhandler::MorphMLhandler(TreeHandler *Tree, OptionData *Options, const AnsiString &FileName,
                               const AnsiString &LengthUnits)
    : fileName(FileName), lengthUnits(LengthUnits), tree(Tree), document(std::make_unique<TiXmlDocument>()),
      xml(std::make_unique<xmlHandler>(FileName, document.get())), options(Options)
{
}

MorphMLhandler::~MorphMLhandler() = default;

// Only shows the message; the caller still has to return its own failure.
void MorphMLhandler::Refuse(const AnsiString &Reason) const
{
    ShowMessage(fileName + ": " + Reason);
}

// ---------------------------------------------------------------- writer

namespace
{
// Prints the document as it is made, exactly as TinyXML's printer prints the same tree: four
// spaces a level, one element a line, "<a />" for an element without children, an element
// holding only text on one line, a value in single quotes when it holds a double quote, names'
// texts and values escaped by TinyXML's own EncodeString. Nothing of the document is kept but one
// block of text on its way out, so a save's memory does not grow with the tree. After a failed
// write nothing more is written and Finish answers false.
class XmlStream
{
public:
    // Send looks at the size only after an element has been added, so the buffer can run past one
    // block. The extra room usually spares it a reallocation.
    explicit XmlStream(QIODevice &Out) : out(Out) { buffer.reserve(BlockSize + 4096); }

    // Text printed as it is (the prolog, printed by TinyXML itself).
    void Raw(const std::string &Text) { buffer += Text; }

    // The tag is left without its ">" so that attributes can follow; they must come before the
    // first child. Open a, Open b, Close b, Close a prints <a>, then an indented <b />, then </a>.
    // No names are remembered, so Close has to be given the name of the matching Open.
    void Open(const char *Name)
    {
        EndStartTag();
        Indent();
        buffer += '<';
        buffer += Name;
        ++depth;
        startTagOpen = true;
    }
    // A value TinyXML would escape: Value is any text.
    void Attribute(const char *Name, const AnsiString &Value)
    {
        // The scratch string is kept between calls to save allocations. EncodeString adds to what
        // it holds, so it has to be emptied first.
        encoded.clear();
        TiXmlBase::EncodeString(Value, &encoded);
        // Chosen from the unescaped text: a"b comes out as 'a&quot;b'.
        const char quote = Value.find('"') == AnsiString::npos ? '"' : '\'';
        buffer += ' ';
        buffer += Name;
        buffer += '=';
        buffer += quote;
        buffer += encoded;
        buffer += quote;
    }
    // A number's text (digits, sign, point, letters of "inf" and "nan"): nothing to escape.
    void NumberAttribute(const char *Name, std::string_view Number)
    {
        buffer += ' ';
        buffer += Name;
        buffer += "=\"";
        buffer += Number;
        buffer += '"';
    }
    void Attribute(const char *Name, int Value)
    {
        // The longest 32-bit number, -2147483648, takes 11 characters. to_chars writes no
        // terminating zero, so the length comes from the end pointer it returns.
        char text[16];
        NumberAttribute(Name, std::string_view(text, std::to_chars(text, text + sizeof text, Value).ptr));
    }
    // An element holding one text node.
    void TextElement(const char *Name, const AnsiString &Text)
    {
        encoded.clear();
        TiXmlBase::EncodeString(Text, &encoded);
        // The text is already escaped at this point, and NumberElement adds it as it is, so it is
        // not escaped twice.
        NumberElement(Name, encoded);
    }
    // An element holding a number's text (nothing to escape).
    void NumberElement(const char *Name, std::string_view Number)
    {
        EndStartTag();
        Indent();
        buffer += '<';
        buffer += Name;
        buffer += '>';
        buffer += Number;
        buffer += "</";
        buffer += Name;
        buffer += ">\n";
        Send();
    }
    void NumberElement(const char *Name, int Value)
    {
        char text[16];
        NumberElement(Name, std::string_view(text, std::to_chars(text, text + sizeof text, Value).ptr));
    }
    void Close(const char *Name)
    {
        // Lowered before the indent is written, so that the end tag lines up with its start tag.
        --depth;
        if (startTagOpen) {
            buffer += " />\n";
            startTagOpen = false;
        } else {
            Indent();
            buffer += "</";
            buffer += Name;
            buffer += ">\n";
        }
        Send();
    }
    // Has to be the last call: it writes the part block that Send was still holding back. The
    // answer covers all the writes before it as well.
    bool Finish()
    {
        Write();
        return !failed;
    }

private:
    static constexpr size_t BlockSize = size_t(64) << 10;
    // The system is asked to start each few megabytes on their way to the disk, so that the final
    // flush finds little left.
    static constexpr qint64 WritebackStep = qint64(4) << 20;

    void EndStartTag()
    {
        if (startTagOpen) {
            buffer += ">\n";
            startTagOpen = false;
        }
    }
    void Indent() { buffer.append(size_t(4) * size_t(depth), ' '); }
    void Send()
    {
        if (buffer.size() >= BlockSize)
            Write();
    }
    void Write()
    {
        // A short write counts as a failure too. The flag is not reset, so later blocks are
        // skipped.
        if (!failed && out.write(buffer.data(), qint64(buffer.size())) != qint64(buffer.size()))
            failed = true;
        written += qint64(buffer.size());
        // Emptied even after a failure, so memory stays bounded while the rest of the document is
        // still being produced.
        buffer.clear();
        // With blocks of 64 KiB this comes about once in 64 writes.
        if (!failed && written - sent >= WritebackStep) {
            StartWriteback(out);
            sent = written;
        }
    }

    QIODevice &out;
    std::string buffer, encoded;
    int depth = 0;
    bool startTagOpen = false, failed = false;
    qint64 written = 0, sent = 0;
};

// "%f" of the value, without the C library's locale.
struct Fixed6 {
    // The largest float has 39 digits before the point; with a sign, the point and six decimals
    // that is 47 characters, which fits in text. The value 1.5 becomes "1.500000".
    explicit Fixed6(float Value)
        : size(
              std::to_chars(text, text + sizeof text, static_cast<double>(Value), std::chars_format::fixed, 6)
                  .ptr -
              text)
    {
    }
    // The view points into this object. A temporary is fine as an argument, since it lives until
    // the call has returned, but the view must not be stored.
    std::string_view View() const { return std::string_view(text, size_t(size)); }
    char text[64];
    long size;
};

void WritePoint(XmlStream &Out, const char *Name, float X, float Y, float Z, float Diameter)
{
    Out.Open(Name);
    Out.NumberAttribute("x", Fixed6(X).View());
    Out.NumberAttribute("y", Fixed6(Y).View());
    Out.NumberAttribute("z", Fixed6(Z).View());
    Out.NumberAttribute("diameter", Fixed6(Diameter).View());
    Out.Close(Name);
}

// Value is either an int or ready number text, and its type picks the NumberElement overload. The
// tag is escaped, the number is not.
template <class Value> void WriteProperty(XmlStream &Out, const AnsiString &Tag, const Value &Number)
{
    Out.Open("property");
    Out.TextElement("tag", Tag);
    Out.NumberElement("value", Number);
    Out.Close("property");
}

void WriteProperties(XmlStream &Out, const PropertyMap &Props)
{
    // A measure that overflowed the single-precision range (a volume of a tree near the largest
    // coordinates) has no value a file can hold: it is written as the missing value, which the
    // statistics skip, so the file loads back.
    char text[FloatTextMax];
    // The text buffer is reused for each property, which works because WriteProperty has copied
    // the number into the stream before the next turn. NaN is replaced by the missing value just
    // as infinity is.
    for (const auto &[name, value] : Props)
        WriteProperty(Out, name.str(),
                      std::string_view(text, FloatToChars(text, std::isfinite(value) ? value : NoValue, 15)));
}
} // namespace

// The flags choose which optional sections are written. LoadNeuronData uses stored measures only
// if it finds all six sections, so a file saved with fewer is measured again when it is loaded.
// Returns false after a message if nothing could be saved.
bool MorphMLhandler::SaveMorphML(bool neuronProps, bool cellBody, bool segProps, bool cables, bool cableProps,
                                 bool forkProps)
{
    if (!tree || tree->NodeCount() == 0) {
        Refuse("The reconstruction is empty - there is nothing to save.");
        return false;
    }
    AnsiString reason;
    // Measuring takes about half the time of a large save, writing the rest.
    auto part = [this](float From, float To) {
        // Maps the progress of one stage, 0 to 1, onto its slice of the whole save: half way
        // through the stage from 0.3 to 0.5 is reported as 0.4.
        return [this, From, To](float Share) {
            if (Report)
                Report(From + Share * (To - From));
        };
    };
    try {
        ownedData = std::make_unique<NeuronData>(tree, options, false, part(0.0f, 0.3f));
        data = ownedData.get();
        // The summary query is made here, not with the handler: binding a query to the options
        // clears the outputs a user's query asked for, which a mere read must not do.
        Query summary(options);
        // Has to run before the writing starts, because the neuron's properties are written from
        // the data it summarises.
        summary.SummariseNeuron(*data, false, part(0.3f, 0.5f));

        // The declaration and the two comments, printed by TinyXML from a document of their own.
        document = std::make_unique<TiXmlDocument>();
        // Must follow each replacement of document, or the helper would go on using one that has
        // been destroyed.
        xml->document = document.get();
        xml->AddDeclaration();
        xml->AddComment(" MorphML written by Arbolyx " + AnsiString(TreeProgramVersion) + " ",
                        document.get());
        xml->AddComment(" Arbolyx: neuron reconstruction and morphometric analysis ", document.get());
        TiXmlPrinter prolog;
        // From here on the prolog's text lives in the printer, so its document can be replaced by
        // an empty one.
        document->Accept(&prolog);
        document = std::make_unique<TiXmlDocument>();
        xml->document = document.get();

        const NeuronData &n = *data;
        segData *const segBase = n.segs.get();
        // The pointers stored in the data lead into the one segment array, so the distance from
        // its start is the position. The same numbers are written as ids, which lets the reader
        // use a parent value as an index.
        auto position = [segBase](const segData *s) { return static_cast<int>(s - segBase); };
        const auto writing = part(0.5f, 1.0f);
        const double objects = double(n.segs.size()) + double(cables ? n.cables.size() : 0);
        auto written = [&](int Done) {
            // Reports once in SaveReportStep objects. The lower bound of 1 keeps the division
            // defined when there is nothing to count.
            if (Done % SaveReportStep == 0)
                writing(float(double(Done) / std::max(objects, 1.0)));
        };
        auto write = [&](QIODevice &device, AnsiString &) {
            XmlStream out(device);
            out.Raw(prolog.Str());
            out.Open("morphml");
            out.Attribute("xmlns", SchemaNamespace);
            out.Attribute("xmlns:xsi", SchemaInstance);
            out.Attribute("xsi:schemaLocation", AnsiString(SchemaNamespace) + "/morphml.xsd");
            out.Attribute("LengthUnits", lengthUnits);
            out.Open("cells");
            out.Open("cell");
            if (neuronProps) {
                out.Open("properties");
                WriteProperties(out, n.neuronProps);
                out.Close("properties");
            }
            // Points are grouped by soma type in the order of the type table, and by segment
            // within a type. If no segment has a soma type the polygon stays empty; CheckSections
            // then finds no cell body, and the file is measured again on loading.
            if (cellBody) {
                out.Open("cellBody");
                out.Open("polygon");
                out.Attribute("name", AnsiString("soma"));
                if (options)
                    for (const morphType &t : options->Types)
                        if (t.isSoma)
                            for (const segData &s : n.segs)
                                if (s.type == t.number)
                                    WritePoint(out, "point", s.x, s.y, s.z, s.diameter);
                out.Close("polygon");
                out.Close("cellBody");
            }
            out.Open("segments");
            for (int i = 0; i < n.segs.size(); ++i) {
                written(i);
                const segData &s = n.segs[i];
                // A root has no parent to start from, so its proximal point is its own distal
                // point and the segment has no length.
                const segData &proximal = s.parent ? *s.parent : s;
                out.Open("segment");
                out.Attribute("id", i);
                out.Attribute("name", s.name);
                out.Attribute("parent", s.parent ? position(s.parent) : -1);
                // This and isFork are attributes of the segment, so they have to be written before
                // its first child element.
                if (cables)
                    out.Attribute("cable", s.cable);
                if (forkProps)
                    out.NumberAttribute("isFork", s.fork ? "true" : "false");
                out.NumberElement("type", s.type);
                WritePoint(out, "proximal", proximal.x, proximal.y, proximal.z, proximal.diameter);
                WritePoint(out, "distal", s.x, s.y, s.z, s.diameter);
                // Segment and fork measures share one properties element. BuildStoredData
                // separates them again by the origin that the property table gives for each tag.
                if (segProps || forkProps) {
                    out.Open("properties");
                    if (segProps)
                        WriteProperties(out, s.props);
                    if (forkProps && s.fork)
                        WriteProperties(out, s.fork->props);
                    out.Close("properties");
                }
                out.Close("segment");
            }
            out.Close("segments");
            if (cables) {
                out.Open("cables");
                for (int c = 0; c < n.cables.size(); ++c) {
                    // Cables carry on the count where the segments ended, so the progress does not
                    // jump back.
                    written(n.segs.size() + c);
                    const cableData &cable = n.cables[c];
                    out.Open("cable");
                    out.Attribute("id", c);
                    out.Attribute("name", cable.name);
                    out.Open("properties");
                    if (cableProps)
                        WriteProperties(out, cable.props);
                    // The two end segments are written even without cableProps, since
                    // CheckSections does not accept a cable that lacks them. A cable with no such
                    // segment gets -1.
                    WriteProperty(out, "InitialSeg", cable.initialSeg ? position(cable.initialSeg) : -1);
                    WriteProperty(out, "FinalSeg", cable.finalSeg ? position(cable.finalSeg) : -1);
                    out.Close("properties");
                    out.Close("cable");
                }
                out.Close("cables");
            }
            out.Close("cell");
            out.Close("cells");
            out.Close("morphml");
            return out.Finish();
        };
        // The new text replaces the file only if the whole write succeeded; otherwise reason holds
        // the cause for the message below.
        if (WriteFileAtomically(fileName, write, &reason))
            return true;
    } catch (const std::bad_alloc &) {
        // Measuring allocates as well as writing, so this can be reached before any output was
        // made. Other kinds of exception are not caught here.
        reason = "this machine could not give the memory the save needed";
    }
    Refuse("the MorphML file could not be written (" + reason +
           "); any file of that name was left as it was.");
    return false;
}

// ---------------------------------------------------------------- readers

bool MorphMLhandler::LoadDocument()
{
    // Each load starts with a fresh document, so element pointers taken from an earlier one are no
    // longer valid.
    document = std::make_unique<TiXmlDocument>();
    xml->document = document.get();
    AnsiString error;
    if (!LoadXmlFile(*document, fileName, MaxMorphMLBytes, error)) {
        // One box: what failed and why.
        ShowMessage("Error Loading XML File\n" + fileName + ": " + error);
        return false;
    }
    return true;
}

// Only the first cell of the file is used. The element belongs to document and is null if the path
// is incomplete.
const TiXmlElement *MorphMLhandler::CellElement() const
{
    return Path(document.get(), {"morphml", "cells", "cell"});
}

// Counts the properties of Element that the property table knows. For a neuron a statistic's
// prefix is cut off first, so "Avg Seg Length" is looked up as "Seg Length", and a measure of any
// origin counts. For the other origins the table's origin has to match. Without options the count
// is 0.
int MorphMLhandler::CountProperties(const TiXmlElement *Element, const AnsiString &Origin) const
{
    if (!options)
        return 0;
    int count = 0;
    const auto &table = options->PropertyTable;
    ForEachChild(Element ? Element->FirstChildElement("properties") : nullptr, "property",
                 [&](const TiXmlElement *p) {
                     AnsiString tag = ElementText(p->FirstChildElement("tag"));
                     if (Origin == "neuron") {
                         if (tag.find("Min ") != AnsiString::npos || tag.find("Max ") != AnsiString::npos ||
                             tag.find("Avg ") != AnsiString::npos)
                             tag = tag.substr(std::min<size_t>(4, tag.size()));
                         else if (tag.find("StdDev ") != AnsiString::npos)
                             tag = tag.substr(std::min<size_t>(7, tag.size()));
                         count += table.count(tag) ? 1 : 0;
                     } else {
                         auto it = table.find(tag);
                         count += it != table.end() && it->second.origin == Origin ? 1 : 0;
                     }
                 });
    return count;
}

// Finds out which optional sections are complete and leaves the answers in the has... members,
// which LoadNeuronData reads straight afterwards. Returns false only when the required parts of
// the segments are missing; an incomplete optional section just clears its flag.
bool MorphMLhandler::CheckSections()
{
    hasCellBody = hasNeuronProps = hasSegProps = hasForkProps = hasCables = hasCableProps = false;
    const TiXmlElement *cell = CellElement();
    if (!cell || !Path(cell, {"segments", "segment"}))
        return false;
    hasCellBody = Path(cell, {"cellBody", "polygon", "point"}) != nullptr;
    int N = 0, S = 0, C = 0, F = 0;
    if (options)
        for (const auto &[name, entry] : options->PropertyTable) {
            N += entry.origin == "neuron";
            S += entry.origin == "seg";
            C += entry.origin == "cable";
            F += entry.origin == "fork";
        }
    // Each segment, cable and fork measure appears four times for the neuron: minimum, maximum,
    // average and standard deviation. With N = 3, S = 10, C = 4 and F = 2 the file must hold 3 + 4
    // * 16 = 67 known properties.
    hasNeuronProps = CountProperties(cell, "neuron") == N + 4 * (S + C + F);
    // Both start true, and one segment that falls short clears them for the whole file.
    hasSegProps = hasForkProps = true;
    bool valid = true;
    ForEachChild(cell->FirstChildElement("segments"), "segment", [&](const TiXmlElement *s) {
        if (CountProperties(s, "seg") != S || !s->Attribute("name"))
            hasSegProps = false;
        if (!s->Attribute("isFork"))
            hasForkProps = false;
        if (!s->Attribute("id") || !s->Attribute("parent") || !s->FirstChildElement("type") ||
            !s->FirstChildElement("proximal") || !s->FirstChildElement("distal"))
            valid = false;
        const char *isFork = s->Attribute("isFork");
        // Fork measures are asked only of segments marked as forks. Once the flag is cleared, the
        // counting is skipped for the remaining segments.
        if (hasForkProps && isFork && AnsiString(isFork) == "true" && CountProperties(s, "fork") != F)
            hasForkProps = false;
    });
    if (!valid)
        return false;
    // One cable is enough to begin with; the loop below withdraws the flags again if some cable is
    // incomplete.
    hasCables = hasCableProps = Path(cell, {"cables", "cable"}) != nullptr;
    if (hasCables)
        ForEachChild(cell->FirstChildElement("cables"), "cable", [&](const TiXmlElement *c) {
            // Stands in for leaving the loop, which ForEachChild does not offer.
            if (!hasCables)
                return;
            bool initial = false, final = false;
            ForEachChild(c->FirstChildElement("properties"), "property", [&](const TiXmlElement *p) {
                const AnsiString tag = ElementText(p->FirstChildElement("tag"));
                initial = initial || tag == "InitialSeg";
                final = final || tag == "FinalSeg";
            });
            if (!c->Attribute("id") || !c->Attribute("name") || !initial || !final) {
                hasCables = hasCableProps = false;
                return;
            }
            if (CountProperties(c, "cable") != C)
                hasCableProps = false;
        });
    return true;
}

// Reads the segments in file order, and a segment's index in the result is the position that
// parent values refer to, whatever its id says. Only the distal point is read. Throws at the first
// fault; a list that is returned is not empty, and its parents have been checked.
std::vector<MorphMLhandler::SegmentRecord> MorphMLhandler::ReadSegmentGeometry(bool WithProperties) const
{
    std::vector<SegmentRecord> segments;
    const TiXmlElement *list = Path(CellElement(), {"segments"});
    ForEachChild(list, "segment", [&](const TiXmlElement *e) {
        // Built before anything is read, so that each error below can name the segment and its
        // line. Positions count from 0.
        const AnsiString where = Where("segment", static_cast<int>(segments.size()), e);
        SegmentRecord s;
        s.line = e->Row();
        const char *id = e->Attribute("id");
        const char *parent = e->Attribute("parent");
        const TiXmlElement *type = e->FirstChildElement("type");
        const TiXmlElement *distal = e->FirstChildElement("distal");
        if (!id || !parent || !type || !distal)
            throw platform::Exception(where + ": the segment lacks its " +
                                      (!id       ? "id"
                                       : !parent ? "parent"
                                       : !type   ? "type"
                                                 : "distal point"));
        s.id = ToInt(id, where + ", id");
        s.parent = ToInt(parent, where + ", parent");
        s.type = ToInt(ElementText(type), where + ", type");
        if (const char *name = e->Attribute("name"))
            s.name = name;
        if (const char *cable = e->Attribute("cable"))
            s.cable = ToInt(cable, where + ", cable");
        if (const char *isFork = e->Attribute("isFork"))
            s.isFork = AnsiString(isFork) == "true";
        float *fields[] = {&s.x, &s.y, &s.z, &s.diameter};
        const char *names[] = {"x", "y", "z", "diameter"};
        // The two arrays run in parallel, so a coordinate's name and its target must keep the same
        // index.
        for (int k = 0; k < 4; ++k) {
            const char *text = distal->Attribute(names[k]);
            if (!text)
                throw platform::Exception(where + ": the distal point lacks its " + names[k]);
            *fields[k] = ToFloat(text, where + ", distal " + names[k]);
        }
        if (WithProperties)
            s.props = ReadPropertyList(e, where);
        segments.push_back(std::move(s));
    });
    if (segments.empty())
        throw platform::Exception(
            "the file holds no MorphML cell with segments (morphml, cells, cell, segments, "
            "segment).");
    // BuildStoredData and BuildTree index by parent without a test of their own and rely on this
    // check.
    CheckParents(segments);
    return segments;
}

// Makes sure that each parent is the position of another segment or -1, and that the links contain
// no circle. Ranges are checked for all segments first, because the walk upwards uses the parents
// as indexes.
void MorphMLhandler::CheckParents(const std::vector<SegmentRecord> &Segments) const
{
    const int count = static_cast<int>(Segments.size());
    for (int i = 0; i < count; ++i) {
        const int p = Segments[static_cast<size_t>(i)].parent;
        if (p < -1 || p >= count || p == i)
            throw platform::Exception("segment " + IntToStr(i) + " (line " +
                                      IntToStr(Segments[static_cast<size_t>(i)].line) + "): parent " +
                                      IntToStr(p) + " is not the position of another segment (0 to " +
                                      IntToStr(count - 1) + ", or -1 for a root)");
    }
    // Parent links must end at a root: walk up from every segment, marking what is known to.
    std::vector<char> state(static_cast<size_t>(count),
                            0); // 0 unknown, 1 on the current walk, 2 reaches a root
    std::vector<int> walk;
    for (int i = 0; i < count; ++i) {
        walk.clear();
        int s = i;
        // Stops at a root, at a segment already known to reach one, or at one met earlier on this
        // same walk. Segments settled before are not walked again, so the whole check is linear in
        // their number.
        while (s >= 0 && state[static_cast<size_t>(s)] == 0) {
            state[static_cast<size_t>(s)] = 1;
            walk.push_back(s);
            s = Segments[static_cast<size_t>(s)].parent;
        }
        // With parents -1, 2, 1 the walk from segment 1 goes to 2 and back to 1, which is still
        // marked 1: a circle.
        if (s >= 0 && state[static_cast<size_t>(s)] == 1)
            throw platform::Exception("segment " + IntToStr(s) + " (line " +
                                      IntToStr(Segments[static_cast<size_t>(s)].line) +
                                      "): its parents lead round in a circle back to it");
        // The walk ended well, so all the segments on it reach a root.
        for (int w : walk)
            state[static_cast<size_t>(w)] = 2;
    }
}

// Cables are returned in file order with their ids as given; BuildStoredData checks the ids and
// uses them as positions. No cables element gives an empty list.
std::vector<MorphMLhandler::CableRecord> MorphMLhandler::ReadCables() const
{
    std::vector<CableRecord> cables;
    ForEachChild(Path(CellElement(), {"cables"}), "cable", [&](const TiXmlElement *e) {
        const AnsiString where = Where("cable", static_cast<int>(cables.size()), e);
        CableRecord c;
        c.line = e->Row();
        c.id = ToInt(e->Attribute("id") ? e->Attribute("id") : "", where + ", id");
        if (const char *name = e->Attribute("name"))
            c.name = name;
        c.props = ReadPropertyList(e, where);
        cables.push_back(std::move(c));
    });
    return cables;
}

std::vector<MorphMLhandler::PropertyRecord> MorphMLhandler::ReadNeuronProperties() const
{
    // Read up to the first property without a tag.
    std::vector<PropertyRecord> props;
    const TiXmlElement *cell = CellElement();
    bool stopped = false;
    ForEachChild(cell ? cell->FirstChildElement("properties") : nullptr, "property",
                 [&](const TiXmlElement *p) {
                     const TiXmlElement *tag = p->FirstChildElement("tag");
                     // Once set, this stays set, so properties that follow the untagged one are
                     // ignored even if they have tags.
                     stopped = stopped || !tag;
                     if (stopped)
                         return;
                     props.push_back({ElementText(tag),
                                      ToFloat(ElementText(p->FirstChildElement("value")),
                                              "neuron property \"" + AnsiString(ElementText(tag)) + "\"")});
                 });
    return props;
}

// Turns the records of a complete file into linked data without measuring anything. The order
// matters: count the forks, allocate the arrays, fill the segments, then the cables, and link the
// forks last, since that step follows pointers set by the earlier ones. Throws on a position out
// of range, so the pointers made here lead to existing elements.
NeuronData MorphMLhandler::BuildStoredData(const std::vector<SegmentRecord> &Segments,
                                           const std::vector<CableRecord> &Cables,
                                           const std::vector<PropertyRecord> &NeuronProps) const
{
    const int segCount = static_cast<int>(Segments.size());
    const int cableCount = static_cast<int>(Cables.size());
    // Every fork of the file becomes a fork record, but the count of bifurcations follows the
    // computation's rule, so a neuron has the same number from SWC and from MorphML.
    int forkCount = 0, bifurcations = 0;
    // The forks have to be counted first, because the arrays are allocated once and pointers into
    // them are taken from then on.
    for (const SegmentRecord &s : Segments) {
        forkCount += s.isFork ? 1 : 0;
        bifurcations += s.isFork && CountsAsBifurcation(s.type) ? 1 : 0;
    }

    NeuronData n;
    n.options = options;
    for (const PropertyRecord &p : NeuronProps)
        n.neuronProps[p.tag] = p.value;
    // Set after the file's own properties, so these three counts replace whatever the file said
    // about them.
    n.neuronProps["Number of Segments"] = static_cast<float>(segCount);
    n.neuronProps["Number of Bifurcations"] = static_cast<float>(bifurcations);
    n.neuronProps["Number of Cables"] = static_cast<float>(cableCount);
    n.AllocateArrays(segCount, cableCount, forkCount);

    // Segments.
    int fork = -1;
    for (int k = 0; k < segCount; ++k) {
        const SegmentRecord &r = Segments[static_cast<size_t>(k)];
        // Checked before the fork below takes the address of its cable.
        if (r.cable < -1 || r.cable >= cableCount)
            throw platform::Exception("segment " + IntToStr(k) + " (line " + IntToStr(r.line) + "): cable " +
                                      IntToStr(r.cable) + " is not the position of a cable (0 to " +
                                      IntToStr(cableCount - 1) + ", or -1 for none)");
        segData &s = n.segs[k];
        s.index = r.id;
        s.name = r.name;
        // The parent may come later in the file. Its address is already valid, but its fields may
        // not be filled yet, so nothing is read from it here.
        s.parent = r.parent >= 0 ? &n.segs[r.parent] : nullptr;
        if (r.isFork) {
            // Forks are numbered in the order of their segments, and the count above used the same
            // test, so the index stays within the array.
            forkData &f = n.forks[++fork];
            s.fork = &f;
            f.seg = &s;
            f.cable = r.cable >= 0 ? &n.cables[r.cable] : nullptr;
        }
        s.cable = r.cable;
        s.type = r.type;
        s.x = r.x;
        s.y = r.y;
        s.z = r.z;
        s.diameter = r.diameter;
        // A property goes to the segment or to its fork by the table's origin. Tags the table does
        // not know are dropped, and so are fork measures on a segment that is no fork.
        for (const PropertyRecord &p : r.props) {
            auto it = options ? options->PropertyTable.find(p.tag) : PropertyTableMap::iterator();
            if (!options || it == options->PropertyTable.end())
                continue;
            if (it->second.origin == "seg")
                s.props[p.tag] = p.value;
            else if (it->second.origin == "fork" && s.fork)
                s.fork->props[p.tag] = p.value;
        }
        // The first segment without a parent becomes the root, even if others have none.
        if (!s.parent && n.rootSeg < 0)
            n.rootSeg = k;
    }
    // Children by parent, in one pass.
    for (int k = 1; k < segCount; ++k)
        if (segData *parent = n.segs[k].parent)
            parent->children.push_back(&n.segs[k]);
    // Done once all the children are gathered, so the counts are final.
    for (segData &s : n.segs)
        s.childCount = static_cast<int>(s.children.size());

    // Cables: positions checked against the counts before they are used.
    std::vector<std::vector<segData *>> members(static_cast<size_t>(cableCount));
    // The array is walked from the start, so each cable's list is in ascending order of segments.
    for (segData &s : n.segs)
        if (s.cable >= 0)
            members[static_cast<size_t>(s.cable)].push_back(&s);
    std::vector<char> seen(static_cast<size_t>(cableCount), 0);
    for (int k = 0; k < cableCount; ++k) {
        const CableRecord &r = Cables[static_cast<size_t>(k)];
        const AnsiString where = "cable " + IntToStr(k) + " (line " + IntToStr(r.line) + ")";
        // The id, not the place in the file, decides which cable record is filled. As many records
        // as cables, with ids in range and none given twice, mean that each cable is filled
        // exactly once.
        if (r.id < 0 || r.id >= cableCount)
            throw platform::Exception(where + ": id " + IntToStr(r.id) +
                                      " is not the position of a cable (0 to " + IntToStr(cableCount - 1) +
                                      ")");
        if (seen[static_cast<size_t>(r.id)]++)
            throw platform::Exception(where + ": id " + IntToStr(r.id) + " is given to two cables");
        cableData &c = n.cables[r.id];
        c.name = r.name;
        bool initial = false, final = false, fragmentation = false;
        for (const PropertyRecord &p : r.props) {
            c.props[p.tag] = p.value;
            if (p.tag == "InitialSeg") {
                c.initialSeg = &n.segs[ToPosition(p.value, segCount, where + ", InitialSeg")];
                initial = true;
            } else if (p.tag == "FinalSeg") {
                c.finalSeg = &n.segs[ToPosition(p.value, segCount, where + ", FinalSeg")];
                final = true;
            } else if (p.tag == "Cable Fragmentation") {
                // This is a count rather than an index, so the number of segments itself is
                // allowed: with 12 segments, 0 to 12 pass.
                c.segCount = ToPosition(p.value, segCount + 1, where + ", Cable Fragmentation");
                fragmentation = true;
            }
        }
        if (!initial || !final || !fragmentation)
            throw platform::Exception(where + ": the cable lacks its " +
                                      (!initial ? "InitialSeg"
                                       : !final ? "FinalSeg"
                                                : "Cable Fragmentation"));
        std::vector<segData *> &list = members[static_cast<size_t>(r.id)];
        // The stored count limits the list: five member segments and a count of 3 keep the first
        // three. A shorter list is not filled up.
        if (list.size() > static_cast<size_t>(c.segCount))
            list.resize(static_cast<size_t>(c.segCount));
        c.segs = list;
    }

    // Forks: a fork's daughters are the forks whose cables hang from its cable, its parent the
    // fork at the segment above its cable (the rule of the computation).
    std::vector<int> forkOfCable(static_cast<size_t>(cableCount), -1);
    // If several forks lie on one cable, the last of them is the one found through it.
    for (int f = 0; f < forkCount; ++f)
        if (n.forks[f].seg->cable >= 0)
            forkOfCable[static_cast<size_t>(n.forks[f].seg->cable)] = f;
    // Daughters are gathered in ascending order; the second daughter is then chosen as the
    // computation's scan over the forks chooses it (it stops once two daughters and the parent
    // are set).
    std::vector<std::vector<int>> daughters(static_cast<size_t>(forkCount));
    std::vector<int> parentOf(static_cast<size_t>(forkCount), -1);
    // Goes from a fork to the first segment of its cable and on to the segment above that. The
    // cable of the segment above leads to the fork that gets g as a daughter, while the fork on
    // that segment, if there is one, becomes the parent of g. A fork whose cable starts at a root
    // has neither.
    for (int g = 0; g < forkCount; ++g) {
        const forkData &fork = n.forks[g];
        const segData *start = fork.cable ? fork.cable->initialSeg : nullptr;
        const segData *above = start ? start->parent : nullptr;
        if (!above)
            continue;
        if (above->cable >= 0) {
            const int f = forkOfCable[static_cast<size_t>(above->cable)];
            // Keeps a fork from becoming its own daughter.
            if (f >= 0 && f != g)
                daughters[static_cast<size_t>(f)].push_back(g);
        }
        if (above->fork && above->fork != &fork)
            parentOf[static_cast<size_t>(g)] = static_cast<int>(above->fork - n.forks.get());
    }
    // Applies what the loop above collected; a fork without daughters still gets its parent.
    for (int f = 0; f < forkCount; ++f) {
        forkData &fork = n.forks[f];
        const std::vector<int> &list = daughters[static_cast<size_t>(f)];
        const int parent = parentOf[static_cast<size_t>(f)];
        if (parent >= 0)
            fork.parentFork = &n.forks[parent];
        if (list.empty())
            continue;
        fork.daughter1 = &n.forks[list[0]];
        if (list.size() < 2)
            continue;
        // The search needs the ascending order. For daughters 2, 5, 8, 11 and parent 9 it stops at
        // 11, so 8 is the second daughter; with parent 1 it is 5, and with no parent it is the
        // last, 11. The lower bound of list[1] keeps the result from falling back to the first
        // daughter.
        const auto stop = parent < 0
                              ? list.end()
                              : std::upper_bound(list.begin() + 1, list.end(), std::max(list[1], parent));
        fork.daughter2 = &n.forks[*(stop - 1)];
    }
    return n;
}

// Data is assigned only at the very end, so a refused file leaves the caller's copy as it was. The
// handler keeps the geometry and a copy of the result for itself.
bool MorphMLhandler::LoadNeuronData(NeuronData &Data)
{
    if (!LoadDocument())
        return false;
    try {
        if (!CheckSections())
            throw platform::Exception(
                "the file holds no MorphML cell with segments, or a segment lacks its id, parent, type, "
                "proximal or distal point.");
        // All or nothing: if one section is missing or incomplete, the stored measures are ignored
        // and the neuron is measured from its geometry.
        const bool stored =
            hasCellBody && hasNeuronProps && hasSegProps && hasForkProps && hasCables && hasCableProps;
        std::vector<SegmentRecord> segments = ReadSegmentGeometry(stored);
        NeuronData result;
        if (stored) {
            result = BuildStoredData(segments, ReadCables(), ReadNeuronProperties());
        } else {
            // BuildTree takes its nodes from geometry, so this has to be set before the call.
            geometry = segments;
            TreeHandler temporary;
            BuildTree(&temporary);
            result = NeuronData(&temporary, options, false);
        }
        geometry = std::move(segments);
        ownedData = std::make_unique<NeuronData>(result);
        data = ownedData.get();
        Data = result;
        return true;
    } catch (const platform::Exception &e) {
        Refuse(e.Message);
        return false;
    }
}

// Needs only the segments' geometry, so the optional sections are not examined and properties are
// not read. Returns null after a message if the file cannot be used.
std::unique_ptr<TreeHandler> MorphMLhandler::LoadTree()
{
    if (!LoadDocument())
        return nullptr;
    try {
        geometry = ReadSegmentGeometry(false);
    } catch (const platform::Exception &e) {
        Refuse(e.Message);
        return nullptr;
    }
    auto result = std::make_unique<TreeHandler>();
    BuildTree(result.get());
    return result;
}

// Adds the nodes of geometry to Target in two passes, because a segment may come before its parent
// in the file and a link needs both nodes. Parents must have passed CheckParents.
void MorphMLhandler::BuildTree(TreeHandler *Target)
{
    if (!Target)
        return;
    // Target may already hold nodes, so positions are shifted by their number: with 10 nodes
    // present, segment 3 with parent 1 links node 13 to node 11.
    const int first = Target->NodeCount();
    for (const SegmentRecord &s : geometry) {
        // The records hold diameters, and half of that, the radius, is what the node is given. The
        // parent stays null until the second pass.
        TreeOverlay *node = Target->AddNode(s.x, s.y, s.z, s.diameter * 0.5f, nullptr);
        node->Type = s.type;
    }
    // Parents are positions checked by the reader.
    for (size_t k = 0; k < geometry.size(); ++k) {
        if (geometry[k].parent < 0)
            continue;
        TreeOverlay *node = Target->Node(first + static_cast<int>(k));
        TreeOverlay *parent = Target->Node(first + geometry[k].parent);
        // The link is made in both directions, and the length is updated last, when the node has
        // its parent.
        node->Parent = parent;
        parent->AddChild(node);
        node->UpdateLength();
    }
}
