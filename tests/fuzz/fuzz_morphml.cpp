// The MorphML readers on arbitrary bytes: every input ends in data or a refusal with a message,
// never a crash, a hang or runaway memory.
#include "analysis/Morphmlhandler.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/StringList.h"
#include "tests/support/SilentMessages.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
char fuzzFile[] = "/tmp/fuzz_morphml_XXXXXX";

void MakeFuzzFile()
{
    const int fd = ::mkstemp(fuzzFile);
    if (fd < 0)
        std::abort();
    ::close(fd);
    std::atexit([] { std::remove(fuzzFile); });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static testsupport::SilentMessages messages;
    platform::SetMessageService(&messages);
    static bool ready = (MakeFuzzFile(), true);
    (void)ready;
    static OptionData options = [] {
        OptionData o;
        o.SetDefaults();
        return o;
    }();
    WriteFileAtomically(fuzzFile, std::string(reinterpret_cast<const char *>(data), size));
    MorphMLhandler reader(nullptr, &options, fuzzFile, "pixels");
    NeuronData neuron;
    if (reader.LoadNeuronData(neuron)) {
        TreeHandler tree;
        reader.BuildTree(&tree);
    }
    MorphMLhandler treeReader(nullptr, &options, fuzzFile, "pixels");
    std::unique_ptr<TreeHandler> tree = treeReader.LoadTree();
    return 0;
}
