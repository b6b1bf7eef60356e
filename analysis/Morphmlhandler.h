#pragma once
// MorphML 1.1.0 files: the writer saves a reconstruction with its computed properties, the readers
// turn a file into a tree or into morphometric data (the stored values when the file carries every
// section complete for the current property table, otherwise computed anew from the geometry).
//
// Readers parse the whole file into plain records and check every index against its count before
// anything is built; a bad file is refused with a message naming the file and the fault, and
// nothing the caller holds is touched.
#include "analysis/Neurondata.h"
#include "analysis/Optiondata.h"
#include "analysis/Xmlhandler.h"
#include "platform/Strings.h"

#include <functional>
#include <memory>
#include <vector>

class TiXmlDocument;
class TiXmlElement;
class TreeHandler;

class MorphMLhandler
{
public:
    MorphMLhandler(TreeHandler *Tree, OptionData *Options, const AnsiString &FileName,
                   const AnsiString &LengthUnits);
    ~MorphMLhandler();
    MorphMLhandler(const MorphMLhandler &) = delete;
    MorphMLhandler &operator=(const MorphMLhandler &) = delete;

    // Writes the tree with the sections switched on, each element as it is made, through a
    // temporary file that replaces the old one only when complete. False, with one message saying
    // why, when it cannot be written, the memory it needs included (the old file then stays).
    // Report, when set, hears the share of the save done (measuring, then writing) every few
    // thousand segments; it may throw to stop the save, which then leaves any file of that name as
    // it was and no temporary behind.
    bool SaveMorphML(bool neuronProps, bool cellBody, bool segProps, bool cables, bool cableProps,
                     bool forkProps);
    std::function<void(float)> Report;
    // Segments and cables written between two reports.
    static constexpr int SaveReportStep = 1 << 12;

    // A new tree of the file's segments, or null (with a message) when the file is refused.
    std::unique_ptr<TreeHandler> LoadTree();
    // The file's morphometric data into Data; false (with a message, Data untouched) when the file
    // is refused.
    bool LoadNeuronData(NeuronData &Data);
    // Adds the segments of the last data read as nodes to Target.
    void BuildTree(TreeHandler *Target);

    // Whether the file's structure is readable at all, and which sections it holds complete.
    bool CheckSections();
    int CountProperties(const TiXmlElement *Element, const AnsiString &Origin) const;

    // The section flags of the last CheckSections.
    bool hasCellBody = false, hasNeuronProps = false, hasSegProps = false, hasForkProps = false,
         hasCables = false, hasCableProps = false;

    AnsiString fileName;
    AnsiString lengthUnits;
    TreeHandler *tree;
    NeuronData *data = nullptr; // the neuron last written or read (owned: `ownedData`)

    // One property of the file.
    struct PropertyRecord {
        AnsiString tag;
        float value = 0;
    };
    // One segment of the file, as read.
    struct SegmentRecord {
        int line = 0; // for messages
        int id = 0;
        AnsiString name;
        int parent = -1; // position of the parent segment, -1 for a root
        int cable = -1;
        bool isFork = false;
        int type = 0;
        float x = 0, y = 0, z = 0, diameter = 0;
        std::vector<PropertyRecord> props;
    };
    struct CableRecord {
        int line = 0;
        int id = 0;
        AnsiString name;
        std::vector<PropertyRecord> props;
    };

private:
    // Reading, in stages. Each throws platform::Exception with the fault's description.
    bool LoadDocument();
    const TiXmlElement *CellElement() const;
    std::vector<SegmentRecord> ReadSegmentGeometry(bool WithProperties) const;
    std::vector<CableRecord> ReadCables() const;
    std::vector<PropertyRecord> ReadNeuronProperties() const;
    void CheckParents(const std::vector<SegmentRecord> &Segments) const;
    NeuronData BuildStoredData(const std::vector<SegmentRecord> &Segments,
                               const std::vector<CableRecord> &Cables,
                               const std::vector<PropertyRecord> &NeuronProps) const;
    // Shows "<file>: <reason>".
    void Refuse(const AnsiString &Reason) const;

    std::unique_ptr<TiXmlDocument> document;
    std::unique_ptr<xmlHandler> xml;
    OptionData *options;
    std::unique_ptr<NeuronData> ownedData;
    std::vector<SegmentRecord> geometry; // segments of the last read, for BuildTree
};
