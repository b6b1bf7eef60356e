// The MorphML readers on arbitrary bytes: every input ends in data or a refusal with a message,
// never a crash, a hang or runaway memory; and nothing past the nesting and attribute limits is built.
#include "analysis/Morphmlhandler.h"
#include "analysis/Xmlhandler.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/StringList.h"
#include "tests/fuzz/FuzzFile.h"
#include "tests/support/SilentMessages.h"
#include "tests/support/XmlDepth.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static testsupport::SilentMessages messages;
    platform::SetMessageService(&messages);
    static OptionData options = [] {
        OptionData o;
        o.SetDefaults();
        return o;
    }();
    const char *fuzzFile = fuzzsupport::WriteFuzzFile("/tmp/fuzz_morphml_XXXXXX", data, size);
    MorphMLhandler reader(nullptr, &options, fuzzFile, "pixels");
    NeuronData neuron;
    if (reader.LoadNeuronData(neuron)) {
        TreeHandler tree;
        reader.BuildTree(&tree);
    }
    MorphMLhandler treeReader(nullptr, &options, fuzzFile, "pixels");
    std::unique_ptr<TreeHandler> tree = treeReader.LoadTree();
    // Whatever the guard lets through, TinyXML builds nothing deeper or with more attributes than
    // the limits.
    TiXmlDocument document;
    AnsiString error;
    LoadXmlFile(document, fuzzFile, MaxMorphMLBytes, error);
    if (testsupport::DeepestElement(document) > MaxXmlNesting ||
        testsupport::MostAttributes(document) > MaxXmlAttributes)
        std::abort();
    return 0;
}
