// MorphML: the written document, round trips through the readers, the stored-versus-computed
// choice, and malformed files refused without touching anything.
#include "AnalysisTrees.h"
#include "analysis/Morphmlhandler.h"
#include "analysis/Query.h"
#include "analysis/Xmlhandler.h"
#include "core/images/Serialstacklib.h"
#include "tests/support/HeldMemory.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <bit>
#include <cfloat>
#include <filesystem>
#include <regex>
#include <sys/resource.h>
#include <unistd.h>

using namespace analysistest;
using testsupport::ReadFile;
using testsupport::RecordingMessages;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace
{
// A soma root, a bifurcation and three more nodes.
void FiveNodes(TreeHandler &tree)
{
    TreeOverlay *soma = Add(tree, 0, 0, 0, 5, nullptr, 1);
    TreeOverlay *fork = Add(tree, 0, 10, 0, 1, soma, 3);
    Add(tree, -5, 15, 0, 0.5f, fork, 3);
    TreeOverlay *b = Add(tree, 5, 15, 2, 0.5f, fork, 3);
    Add(tree, 5, 20, 2.5f, 0.25f, b, 4);
}

bool Write(TreeHandler &tree, OptionData &options, const std::string &file, bool all = true)
{
    MorphMLhandler writer(&tree, &options, file, "pixels");
    return all ? writer.SaveMorphML(true, true, true, true, true, true)
               : writer.SaveMorphML(false, false, false, false, false, false);
}

void ExpectSameNodes(TreeHandler &a, TreeHandler &b, const std::string &what)
{
    ASSERT_EQ(a.NodeCount(), b.NodeCount()) << what;
    for (int i = 0; i < a.NodeCount(); ++i) {
        TreeOverlay *n = a.Node(i), *m = b.Node(i);
        // Six decimals in the file.
        EXPECT_NEAR(n->X(), m->X(), 5e-7f + 1e-7f * std::fabs(n->X())) << what << " node " << i;
        EXPECT_NEAR(n->Y(), m->Y(), 5e-7f + 1e-7f * std::fabs(n->Y())) << what << " node " << i;
        EXPECT_NEAR(n->Z(), m->Z(), 5e-7f + 1e-7f * std::fabs(n->Z())) << what << " node " << i;
        EXPECT_NEAR(n->Radius(), m->Radius(), 5e-7f + 1e-7f * n->Radius()) << what << " node " << i;
        EXPECT_EQ(n->Type, m->Type) << what << " node " << i;
        const int pn = n->Parent ? a.IndexOf(n->Parent) : -1;
        const int pm = m->Parent ? b.IndexOf(m->Parent) : -1;
        EXPECT_EQ(pn, pm) << what << " node " << i;
        EXPECT_EQ(n->ChildCount, m->ChildCount) << what << " node " << i;
    }
}

// Where most tests here start: messages recorded, default options, the five-node tree and a
// fresh folder.
struct FiveNodeSetup {
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    TreeHandler tree;
    TempDir dir;
    FiveNodeSetup() { FiveNodes(tree); }
};

bool StoredPath(const NeuronData &n)
{
    return !n.calc; // values taken from the file carry no calculator
}

// The neuron read from MorphML gives the measures of the tree it was written from: every neuron
// value and summary, as the statistical tests and queries see them, and the values of every
// object. Stored values are the very singles; values computed anew from the six-decimal geometry
// may differ in their last digits.
void ExpectSameMeasures(TreeHandler &Tree, NeuronData &Read, OptionData &Options, const std::string &What)
{
    NeuronData fromTree(&Tree, &Options, false);
    NeuronData fromFile = Read;
    for (NeuronData *n : {&fromTree, &fromFile}) {
        Query summary(&Options);
        summary.SummariseNeuron(*n, false);
    }
    const bool exact = StoredPath(Read);
    auto same = [exact](float a, float b) {
        if (exact || IsNoValue(a) || IsNoValue(b) || !std::isfinite(a))
            return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
        return std::fabs(a - b) <= 1e-3f * std::max(std::fabs(a), 1.0f);
    };
    for (const auto &[name, entry] : Options.PropertyTable) {
        std::vector<AnsiString> keys;
        if (entry.origin == "neuron")
            keys = {name};
        else
            keys = {"Min " + name, "Max " + name, "Avg " + name, "StdDev " + name};
        for (const AnsiString &key : keys) {
            const float a = fromTree.neuronProps[key], b = fromFile.neuronProps[key];
            if (key.rfind("Number of ", 0) == 0)
                EXPECT_EQ(a, b) << What << ": " << key;
            else
                EXPECT_TRUE(same(a, b))
                    << What << ": " << key << " " << a << " from the tree, " << b << " from the file";
        }
        if (entry.origin == "neuron")
            continue;
        Query q1(&Options), q2(&Options);
        q1.AddNeuronData(fromTree);
        q2.AddNeuronData(fromFile);
        const std::vector<float> a = q1.ObjectValues(name, false), b = q2.ObjectValues(name, false);
        ASSERT_EQ(a.size(), b.size()) << What << ": " << name;
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_TRUE(same(a[i], b[i]))
                << What << ": " << name << " " << i << ": " << a[i] << " / " << b[i];
    }
}
} // namespace

TEST(MorphMLWriter, GoldenFiveNodeFileWithEverySection)
{
    FiveNodeSetup setup;
    auto &[messages, options, tree, dir] = setup;
    const std::string file = dir.File("five.xml");
    ASSERT_TRUE(Write(tree, options, file));
    EXPECT_TRUE(messages.Texts.empty());
    const std::string golden = testsupport::TestDataDir() + "/morphml/five.xml";
    if (std::getenv("ARBOLYX_WRITE_GOLDEN"))
        WriteFile(golden, ReadFile(file));
    EXPECT_EQ(ReadFile(file), ReadFile(golden));
}

// The writer's output, byte for byte, for trees that hold every element kind, in every set of the
// six switches. The fixtures were made by the writer that built the whole document in memory
// before printing it: the digest of every output, and the whole file of the richest case.
TEST(MorphMLWriter, EveryKindOfElementInEverySwitchSetMatchesItsFixture)
{
    RecordingMessages messages;
    TempDir dir;
    // A property of each origin keeps the neuron's summaries, and so the fixtures, small.
    auto options = [] {
        OptionData o = DefaultOptions();
        for (auto it = o.PropertyTable.begin(); it != o.PropertyTable.end();)
            it = it->first == "Seg Length" || it->first == "Cable Fragmentation" ||
                         it->first == "Asymmetry" || it->first == "Total Area"
                     ? std::next(it)
                     : o.PropertyTable.erase(it);
        // Names that need escaping (markup, both quotes, a control character, a character
        // reference TinyXML passes through, bytes above ASCII), a second soma type after the first.
        o.AddType(5, "Odd & <\"Type\"> 'five'\t&#x41;\xc3\xa9", true);
        o.AddType(6, "Plain", false);
        return o;
    };
    struct Case {
        const char *name;
        void (*build)(TreeHandler &);
    } cases[] = {
        {"kinds",
         [](TreeHandler &t) {
             // Two soma types, every segment type of the table and one it lacks, forks, cables of
             // one and of several segments, cables named after each type, and a second root.
             TreeOverlay *soma = Add(t, 0, 0, 0, 5, nullptr, 1);
             TreeOverlay *odd = Add(t, 0, 4, 0, 4, soma, 5);
             TreeOverlay *fork = Add(t, 0, 10, 0.5f, 1.25f, odd, 3);
             TreeOverlay *b = Add(t, -5, 15, 0, 0.5f, fork, 3);
             Add(t, -6, 19, -1, 0.375f, b, 5);
             TreeOverlay *c = Add(t, 5, 15, 2, 0.5f, fork, 4);
             Add(t, 5, 20, 2.5f, 0.25f, c, 6);
             Add(t, 7, 22, 2.5f, 0.25f, c, 7);
             Add(t, 0, -10, 0, 0.75f, soma, 2);
             Add(t, 100.125f, -3.5f, 1e-7f, 0.001f, nullptr, 2);
         }},
        {"single", [](TreeHandler &t) { Add(t, 1.5f, -2.25f, 3, 0.5f, nullptr, 3); }},
        {"no-soma",
         [](TreeHandler &t) {
             TreeOverlay *root = Add(t, 0, 0, 0, 1, nullptr, 3);
             Add(t, 1, 0, 0, 1, root, 3);
             Add(t, 0, 1, 0, 1, root, 4);
         }},
    };
    const std::string data = testsupport::TestDataDir() + "/morphml/";
    const std::string whole = "kinds 111111";
    std::string digests, wholeText;
    for (const Case &c : cases)
        for (int set = 0; set < 64; ++set) {
            OptionData o = options();
            TreeHandler tree;
            c.build(tree);
            const std::string file = dir.File("out.xml");
            bool on[6];
            std::string name = std::string(c.name) + " ";
            for (int k = 0; k < 6; ++k) {
                on[k] = (set >> (5 - k)) & 1;
                name += on[k] ? '1' : '0';
            }
            MorphMLhandler writer(&tree, &o, file, "pixels");
            ASSERT_TRUE(writer.SaveMorphML(on[0], on[1], on[2], on[3], on[4], on[5])) << name;
            const std::string text = ReadFile(file);
            digests += name + " " + std::to_string(text.size()) + " " +
                       QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
                           .toHex()
                           .toStdString() +
                       "\n";
            if (name == whole)
                wholeText = text;
        }
    if (std::getenv("ARBOLYX_WRITE_GOLDEN")) {
        WriteFile(data + "writer-digests.txt", digests);
        WriteFile(data + "writer-kinds.xml", wholeText);
    }
    // The whole file first, so that a difference shows where it lies.
    EXPECT_EQ(wholeText, ReadFile(data + "writer-kinds.xml"));
    const std::string expected = ReadFile(data + "writer-digests.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(digests, expected);
    EXPECT_TRUE(messages.Texts.empty());
}

// Saving 10^5 segments with every section takes what the analysis it writes out holds (measured
// first, in a process of its own) and a small constant beside: the document (some 190 MB, several
// times the analysis) is never held whole. Each counts what the allocator hands out, so the bound
// holds in either build; the nodes, made before, count in neither.
TEST(MorphMLWriter, SavingAHundredThousandSegmentsHoldsNoDocument)
{
    TempDir dir;
    constexpr int Nodes = 100'000;
    // A chain: the deepest tree, and the one the analysis and the writer walk farthest in.
    auto build = [](TreeHandler &tree) {
        TreeOverlay *parent = Add(tree, 0, 0, 0, 2, nullptr, 1);
        for (int i = 1; i < Nodes; ++i)
            parent =
                Add(tree, float(i % 1000), float(i / 1000), float(i % 7), 0.5f + float(i % 3), parent, 3);
    };
    const std::string measured = dir.File("analysis.txt");
    EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(30), [&] {
        RecordingMessages messages;
        OptionData options = DefaultOptions();
        TreeHandler tree;
        build(tree);
        const testsupport::HeldMemory memory;
        {
            NeuronData n(&tree, &options, false);
            Query summary(&options);
            summary.SummariseNeuron(n, false);
        }
        WriteFile(measured, std::to_string(memory.PeakGrowth()));
        return true;
    }));
    const long analysis = std::atol(ReadFile(measured).c_str());
    ASSERT_GT(analysis, 0);
    constexpr long Room = 16L << 20;
    const std::string file = dir.File("segments.xml");
    EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(30), [&] {
        RecordingMessages messages;
        OptionData options = DefaultOptions();
        TreeHandler tree;
        build(tree);
        const testsupport::HeldMemory memory;
        const bool saved = Write(tree, options, file);
        const long grew = long(memory.PeakGrowth());
        std::fprintf(stderr, "analysis %.1f MB, save %.1f MB, file %.1f MB\n", double(analysis) / (1 << 20),
                     double(grew) / (1 << 20), double(std::filesystem::file_size(file)) / (1 << 20));
        return saved && messages.Texts.empty() && grew < analysis + Room;
    }));
    std::filesystem::remove(file);
}

TEST(MorphMLWriter, OneRootAndOneChild)
{
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    TreeHandler tree;
    Add(tree, 1, 2, 3, 2, Add(tree, 1.5f, 2.25f, 0, 0.5f, nullptr));
    TempDir dir;
    ASSERT_TRUE(Write(tree, options, dir.File("two.xml"), false));
    const std::string text = ReadFile(dir.File("two.xml"));
    EXPECT_NE(text.find("parent=\"-1\""), std::string::npos);
    EXPECT_NE(text.find("<proximal x=\"1.500000\" y=\"2.250000\" z=\"0.000000\" diameter=\"1.000000\" />\n"
                        "                    <distal x=\"1.500000\" y=\"2.250000\" z=\"0.000000\" "
                        "diameter=\"1.000000\" />"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<proximal x=\"1.500000\" y=\"2.250000\" z=\"0.000000\" diameter=\"1.000000\" />\n"
                        "                    <distal x=\"1.000000\" y=\"2.000000\" z=\"3.000000\" "
                        "diameter=\"4.000000\" />"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("<properties>"), std::string::npos);
    EXPECT_EQ(text.find("cable="), std::string::npos);
}

TEST(MorphMLWriter, AFailedSaveKeepsTheOldFileAndSaysWhy)
{
    FiveNodeSetup setup;
    auto &[messages, options, tree, dir] = setup;
    // A target that cannot be replaced: a folder in its place.
    std::filesystem::create_directories(dir.File("cell.xml/inside"));
    EXPECT_FALSE(Write(tree, options, dir.File("cell.xml")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("cell.xml/inside")));
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_NE(messages.Texts[0].find("cell.xml"), std::string::npos);

    TreeHandler empty;
    EXPECT_FALSE(Write(empty, options, dir.File("empty.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("empty.xml")));

    // A file size limit in a child process makes the kernel refuse the writes as a full disk
    // would: the message gives the system's reason. The disk fills at the first block of the
    // document or in its middle (a chain of 300 segments writes some 600 KB).
    TreeHandler chain;
    for (TreeOverlay *parent = nullptr; chain.NodeCount() < 300;)
        parent = Add(chain, float(chain.NodeCount()), 0, 0, 1, parent);
    const std::string full = dir.File("full.xml");
    for (long limit : {64L, 200L << 10}) {
        WriteFile(full, "old contents");
        EXPECT_TRUE(testsupport::RunsInChild([&m = messages, &o = options, &chain, &full, limit] {
            m.Texts.clear();
            return testsupport::LimitFileSize(limit) && !Write(chain, o, full) && m.Texts.size() == 1 &&
                   m.Texts[0] == full + ": the MorphML file could not be written (File too large); any file "
                                        "of that name was left as it was.";
        })) << limit;
        EXPECT_EQ(ReadFile(full), "old contents") << limit;
    }

    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    std::filesystem::create_directory(dir.File("locked"));
    const std::string file = dir.File("locked/cell.xml");
    WriteFile(file, "old contents");
    std::filesystem::permissions(dir.File("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool written = Write(tree, options, file);
    std::filesystem::permissions(dir.File("locked"), std::filesystem::perms::owner_all);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(file), "old contents");
}

namespace
{
// Limits this process's address space to what it maps now and Room beside: for a child only.
bool LimitAddressSpace(long Room)
{
    long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    struct rlimit limit {
    };
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + Room);
    return pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0;
}
} // namespace

// A save this machine cannot give the memory for keeps the old file, leaves no temporary and says
// why in one message.
TEST(MorphMLWriter, ASaveWithoutTheMemoryItNeedsKeepsTheOldFile)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers' allocators end the process where an allocation fails, instead of "
                    "throwing; the Release build runs this";
#endif
#endif
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    TempDir dir;
    TreeHandler chain;
    for (TreeOverlay *parent = nullptr; chain.NodeCount() < 100'000;)
        parent = Add(chain, float(chain.NodeCount()), 0, 0, 1, parent);
    const std::string file = dir.File("cell.xml");
    WriteFile(file, "old contents");
    EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(60), [&] {
        messages.Texts.clear();
        messages.Texts.reserve(4);
        if (!LimitAddressSpace(8L << 20))
            return false;
        const bool saved = Write(chain, options, file);
        if (!messages.Texts.empty())
            std::fprintf(stderr, "%s\n", messages.Texts[0].c_str());
        return !saved &&
               messages.Texts ==
                   std::vector<std::string>{
                       file + ": the MorphML file could not be written (this machine could not give "
                              "the memory the save needed); any file of that name was left as it "
                              "was."};
    }));
    EXPECT_EQ(ReadFile(file), "old contents");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(MorphMLReader, TreeRoundTripAndStoredValues)
{
    FiveNodeSetup setup;
    auto &[messages, options, tree, dir] = setup;
    const std::string file = dir.File("five.xml");
    ASSERT_TRUE(Write(tree, options, file));

    MorphMLhandler reader(nullptr, &options, file, "pixels");
    std::unique_ptr<TreeHandler> back = reader.LoadTree();
    ASSERT_TRUE(back);
    ExpectSameNodes(tree, *back, "LoadTree");

    NeuronData computed(&tree, &options, false);
    NeuronData stored;
    MorphMLhandler dataReader(nullptr, &options, file, "pixels");
    ASSERT_TRUE(dataReader.LoadNeuronData(stored));
    EXPECT_TRUE(StoredPath(stored));
    EXPECT_TRUE(dataReader.hasCellBody && dataReader.hasNeuronProps && dataReader.hasSegProps &&
                dataReader.hasForkProps && dataReader.hasCables && dataReader.hasCableProps);
    ASSERT_EQ(stored.segCount, computed.segCount);
    ASSERT_EQ(stored.forkCount, computed.forkCount);
    ASSERT_EQ(stored.cableCount, computed.cableCount);
    EXPECT_EQ(stored.neuronProps["Number of Bifurcations"], 1);
    // Segment values of properties that the table gives another origin are not read back.
    for (int i = 0; i < computed.segCount; ++i)
        for (const auto &[name, value] : computed.segs[i].props)
            if (options.PropertyTable[name].origin == "seg")
                EXPECT_FLOAT_EQ(stored.segs[i].props[name], value) << name << " of segment " << i;
    for (int i = 0; i < computed.cableCount; ++i) {
        for (const auto &[name, value] : computed.cables[i].props)
            EXPECT_FLOAT_EQ(stored.cables[i].props[name], value) << name << " of cable " << i;
        EXPECT_EQ(stored.cables[i].initialSeg - stored.segs.get(),
                  computed.cables[i].initialSeg - computed.segs.get());
        EXPECT_EQ(stored.cables[i].segs.size(), computed.cables[i].segs.size());
    }
    for (int i = 0; i < computed.forkCount; ++i)
        for (const auto &[name, value] : computed.forks[i].props)
            EXPECT_FLOAT_EQ(stored.forks[i].props[name], value) << name << " of fork " << i;
    EXPECT_EQ(stored.segs[1].fork, &stored.forks[0]);
    EXPECT_EQ(stored.segs[1].childCount, 2);

    // Converted back to a tree.
    TreeHandler rebuilt;
    dataReader.BuildTree(&rebuilt);
    ExpectSameNodes(tree, rebuilt, "BuildTree");
    EXPECT_TRUE(messages.Texts.empty());
}

// A name whose bytes are no UTF-8 (a control byte, a Latin-1 byte) is saved as given and opens
// under it.
TEST(MorphMLReader, ANameThatIsNoUTF8IsSavedAndReadAsGiven)
{
    FiveNodeSetup setup;
    auto &[messages, options, tree, dir] = setup;
    const std::string name = "a\001b\377c.xml";
    ASSERT_TRUE(Write(tree, options, dir.File(name)));
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{name});
    MorphMLhandler reader(nullptr, &options, dir.File(name), "pixels");
    std::unique_ptr<TreeHandler> back = reader.LoadTree();
    ASSERT_TRUE(back);
    ExpectSameNodes(tree, *back, "LoadTree");
    EXPECT_TRUE(messages.Texts.empty());
}

TEST(MorphMLReader, IncompleteSectionsAreComputedAnew)
{
    RecordingMessages messages;
    TempDir dir;
    struct Case {
        const char *name;
        bool soma;
        bool branchOrderAsSeg; // the options moved after writing
        bool all;
        bool stored;
    } cases[] = {
        {"every section", true, false, true, true},
        {"no soma point", false, false, true, false},
        {"moved property", true, true, true, false},
        {"segments only", true, false, false, false},
    };
    for (const Case &c : cases) {
        OptionData options = DefaultOptions();
        TreeHandler tree;
        FiveNodes(tree);
        if (!c.soma)
            tree.Node(0)->Type = 3;
        const std::string file = dir.File(std::string(c.name) + ".xml");
        ASSERT_TRUE(Write(tree, options, file, c.all));
        OptionData readOptions = DefaultOptions();
        if (c.branchOrderAsSeg)
            readOptions.PropertyTable["Branch Order"].origin = "seg";
        MorphMLhandler reader(nullptr, &readOptions, file, "pixels");
        NeuronData n;
        ASSERT_TRUE(reader.LoadNeuronData(n)) << c.name;
        EXPECT_EQ(StoredPath(n), c.stored) << c.name;
        NeuronData fromTree(&tree, &readOptions, false);
        EXPECT_FLOAT_EQ(n.neuronProps["Total Area"], fromTree.neuronProps["Total Area"]) << c.name;
        EXPECT_EQ(n.forkCount, 1) << c.name;
    }
    EXPECT_TRUE(messages.Texts.empty());
}

TEST(MorphMLReader, UnknownTagsAreIgnored)
{
    FiveNodeSetup setup;
    auto &[messages, options, tree, dir] = setup;
    const std::string file = dir.File("five.xml");
    ASSERT_TRUE(Write(tree, options, file));
    std::string text = ReadFile(file);
    const size_t at = text.find("<properties>", text.find("<segment "));
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 12, "<property><tag>Unknown Thing</tag><value>3</value></property>");
    WriteFile(file, text);
    const size_t tableSize = options.PropertyTable.size();
    MorphMLhandler reader(nullptr, &options, file, "pixels");
    NeuronData n;
    ASSERT_TRUE(reader.LoadNeuronData(n));
    EXPECT_TRUE(StoredPath(n));
    EXPECT_EQ(options.PropertyTable.size(), tableSize);
    EXPECT_FALSE(Has(n.segs[0].props, "Unknown Thing"));
}

// Every malformed file is refused with a message naming the file; nothing is built.
TEST(MorphMLReader, MalformedFilesAreRefused)
{
    OptionData options = DefaultOptions();
    TreeHandler tree;
    FiveNodes(tree);
    TempDir dir;
    ASSERT_TRUE(Write(tree, options, dir.File("good.xml")));
    const std::string good = ReadFile(dir.File("good.xml"));
    // The first match of a pattern (blanks between tags match any indentation) replaced.
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string pattern = std::regex_replace(from, std::regex(R"([.*+?()\[\]{}|^$\\])"), "\\$&");
        pattern = std::regex_replace(pattern, std::regex("\n *"), "\\s*");
        std::smatch match;
        const bool found = std::regex_search(good, match, std::regex(pattern));
        EXPECT_TRUE(found) << from;
        return found ? match.prefix().str() + to + match.suffix().str() : good;
    };
    std::string deep = "<morphml><cells><cell><segments>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    std::string attributes = "<morphml"; // 989 KB
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + std::to_string(i) + "=\"\"";
    attributes += " />";
    struct Case {
        const char *name;
        std::string text;
        const char *reason; // part of the message
        bool treeToo;       // LoadTree refuses it as well (it reads the geometry only)
    } cases[] = {
        {"parent out of range", replaced("parent=\"1\"", "parent=\"99\""), "parent 99", true},
        {"parent one past the last", replaced("parent=\"1\"", "parent=\"5\""), "parent 5", true},
        {"parent below -1", replaced("parent=\"1\"", "parent=\"-7\""), "parent -7", true},
        {"own parent",
         replaced("id=\"2\" name=\"Basal2_1\" parent=\"1\"", "id=\"2\" name=\"Basal2_1\" parent=\"2\""),
         "parent 2", true},
        {"parent circle", replaced("parent=\"-1\"", "parent=\"4\""), "circle", true},
        {"parent not a number", replaced("parent=\"1\"", "parent=\"one\""), "'one'", true},
        {"cable out of range", replaced("cable=\"1\"", "cable=\"1000000\""), "cable 1000000", false},
        {"initial segment out of range",
         replaced("<tag>InitialSeg</tag>\n                    <value>2",
                  "<tag>InitialSeg</tag>\n                    <value>77"),
         "InitialSeg", false},
        {"final segment negative",
         replaced("<tag>FinalSeg</tag>\n                    <value>1",
                  "<tag>FinalSeg</tag>\n                    <value>-1"),
         "FinalSeg", false},
        {"huge fragmentation",
         replaced("<tag>Cable Fragmentation</tag>\n                    <value>1",
                  "<tag>Cable Fragmentation</tag>\n                    <value>1E15"),
         "Cable Fragmentation", false},
        {"cable id out of range", replaced("<cable id=\"1\"", "<cable id=\"5\""), "id 5", false},
        {"type not a number", replaced("<type>3</type>", "<type></type>"), "type", true},
        {"coordinate infinite", replaced("x=\"5.000000\"", "x=\"1e999\""), "distal x", true},
        {"coordinate NaN", replaced("y=\"15.000000\"", "y=\"nan\""), "distal y", true},
        {"no distal",
         replaced("<distal x=\"0.000000\" y=\"10.000000\" z=\"0.000000\" diameter=\"2.000000\" />", ""),
         "distal", true},
        {"no segments", "<morphml><cells><cell><segments/></cell></cells></morphml>", "segments", true},
        {"not MorphML", "<html><body/></html>", "segments", true},
        {"truncated", good.substr(0, good.size() / 2), "Error", true},
        {"empty", "", "Error", true},
        {"deep nesting", deep, "nested", true},
        {"100,000 attributes", attributes, "more than 256 attributes", true},
    };
    for (const Case &c : cases) {
        testsupport::Watchdog watchdog(std::chrono::seconds(10), std::string("the reader on ") + c.name);
        const std::string file = dir.File("bad.xml");
        WriteFile(file, c.text);
        {
            RecordingMessages messages;
            MorphMLhandler reader(nullptr, &options, file, "pixels");
            NeuronData n;
            n.neuronProps["Total Area"] = 42; // untouched by a refusal
            EXPECT_FALSE(reader.LoadNeuronData(n)) << c.name;
            EXPECT_EQ(n.neuronProps["Total Area"], 42) << c.name;
            ASSERT_FALSE(messages.Texts.empty()) << c.name;
            EXPECT_NE(messages.Texts[0].find(file), std::string::npos) << c.name << ": " << messages.Texts[0];
            bool named = false;
            for (const std::string &m : messages.Texts)
                named = named || m.find(c.reason) != std::string::npos;
            EXPECT_TRUE(named) << c.name << ": " << messages.Texts[0];
        }
        {
            RecordingMessages messages;
            MorphMLhandler reader(nullptr, &options, file, "pixels");
            EXPECT_EQ(reader.LoadTree() == nullptr, c.treeToo) << c.name;
            EXPECT_EQ(messages.Texts.empty(), !c.treeToo) << c.name;
        }
    }
}

// One box says that the file failed and why.
TEST(MorphMLReader, MissingFileSaysSo)
{
    RecordingMessages messages;
    OptionData options = DefaultOptions();
    MorphMLhandler reader(nullptr, &options, "/no/such/cell.xml", "pixels");
    EXPECT_EQ(reader.LoadTree(), nullptr);
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{"Error Loading XML File\n/no/such/cell.xml: Failed to open file"});
}

TEST(MorphMLReader, QueryTakesMorphMLFiles)
{
    FiveNodeSetup setup;
    auto &[messages, options, tree, dir] = setup;
    ASSERT_TRUE(Write(tree, options, dir.File("five.XML")));
    WriteFile(dir.File("bad.xml"), "<morphml/>");
    Query q(&options);
    q.AddOutput("Seg Length", false, true, false, false);
    EXPECT_EQ(q.AddFile(dir.File("five.XML")), 0);
    EXPECT_EQ(q.AddFile(dir.File("bad.xml")), -1);
    EXPECT_EQ(q.DataSources().size(), 1u);
    // Reading a file leaves the outputs the query asked for.
    EXPECT_TRUE(options.PropertyTable["Seg Length"].wantMaximum);
}

// Every SWC of the test data converts to MorphML and back with the same nodes, or is refused with
// a message.
TEST(MorphMLReader, EverySWCOfTheTestDataRoundTrips)
{
    OptionData options = DefaultOptions();
    TempDir dir;
    int converted = 0;
    for (const auto &entry : std::filesystem::directory_iterator(testsupport::TestDataDir() + "/swc")) {
        if (entry.path().extension() != ".swc")
            continue;
        const std::string name = entry.path().filename().string();
        RecordingMessages messages;
        TreeHandler tree;
        if (!tree.LoadSWC(entry.path().string(), true) || tree.NodeCount() == 0)
            continue; // refused by the SWC reader (its own tests cover the message)
        tree.SortParentFirst();
        const std::string file = dir.File(name + ".xml");
        ASSERT_TRUE(Write(tree, options, file)) << name;
        MorphMLhandler reader(nullptr, &options, file, "pixels");
        NeuronData n;
        ASSERT_TRUE(reader.LoadNeuronData(n)) << name << (messages.Texts.empty() ? "" : messages.Texts[0]);
        TreeHandler back;
        reader.BuildTree(&back);
        ExpectSameNodes(tree, back, name);
        EXPECT_TRUE(messages.Texts.empty()) << name;
        ExpectSameMeasures(tree, n, options, name);
        ++converted;
    }
    EXPECT_GT(converted, 20);
}

// A soma that branches: its forks are fork records with their properties in both files, but no
// bifurcations of the arbor, in SWC and in MorphML alike.
TEST(MorphMLReader, ASomaThatBranchesCountsTheSameBifurcations)
{
    FiveNodeSetup setup;
    auto &[messages, options, tree, dir] = setup;
    TreeHandler soma;
    TreeOverlay *root = Add(soma, 0, 0, 0, 4, nullptr, 1);
    TreeOverlay *body = Add(soma, 0, 0, 2, 4, root, 1);
    TreeOverlay *side = Add(soma, 0, 0, -2, 3, root, 1);
    Add(soma, 3, 0, 2, 1, body, 3);
    TreeOverlay *dendrite = Add(soma, -3, 0, 2, 1, body, 3);
    Add(soma, -6, 2, 2, 0.5f, dendrite, 3);
    Add(soma, -6, -2, 2, 0.5f, dendrite, 3);
    Add(soma, 0, 3, -2, 1, side, 2);
    Add(soma, 0, -3, -2, 1, side, 2);
    ASSERT_TRUE(Write(soma, options, dir.File("soma.xml")));
    MorphMLhandler reader(nullptr, &options, dir.File("soma.xml"), "pixels");
    NeuronData n;
    ASSERT_TRUE(reader.LoadNeuronData(n));
    EXPECT_TRUE(StoredPath(n));
    EXPECT_EQ(n.forkCount, 3); // two soma samples and the dendrite
    EXPECT_EQ(n.neuronProps["Number of Bifurcations"], 1);
    ExpectSameMeasures(soma, n, options, "branching soma");
    EXPECT_TRUE(messages.Texts.empty());
}

// A measure beyond the single range is written as the missing value, and the file loads back; the
// largest single, as the writer prints it, is read back too.
TEST(MorphMLWriter, OverflowedMeasuresAreWrittenAsMissingValues)
{
    FiveNodeSetup setup;
    auto &[messages, options, tree, dir] = setup;
    TreeHandler huge;
    TreeOverlay *root = Add(huge, 0, 0, 0, 1, nullptr, 1);
    Add(huge, 0, 0, 0, 1, root, 1);
    Add(huge, 3e38f, 0, 0, 1e30f, root, 3);
    NeuronData computed(&huge, &options, false);
    ASSERT_TRUE(std::isinf(computed.segs[2].props["Seg Volume"])); // the case this is about
    const std::string file = dir.File("huge.xml");
    ASSERT_TRUE(Write(huge, options, file));
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.find("INF"), std::string::npos);
    EXPECT_EQ(text.find("NAN"), std::string::npos);
    MorphMLhandler reader(nullptr, &options, file, "pixels");
    NeuronData n;
    ASSERT_TRUE(reader.LoadNeuronData(n)) << (messages.Texts.empty() ? "" : messages.Texts[0]);
    EXPECT_TRUE(StoredPath(n));
    for (const auto &[name, value] : computed.segs[2].props)
        if (options.PropertyTable[name].origin == "seg") {
            const float read = n.segs[2].props[name];
            if (std::isfinite(value))
                EXPECT_EQ(read, value) << name;
            else
                EXPECT_TRUE(IsNoValue(read)) << name << " " << read;
        }

    ASSERT_TRUE(Write(tree, options, file));
    std::string five = ReadFile(file);
    const std::string first = "<tag>Seg Length</tag>";
    const size_t value = five.find("<value>", five.find(first, five.find("<segment ")));
    ASSERT_NE(value, std::string::npos);
    five.replace(value + 7, five.find("</value>", value) - value - 7, FloatToStr(FLT_MAX));
    WriteFile(file, five);
    MorphMLhandler maxReader(nullptr, &options, file, "pixels");
    ASSERT_TRUE(maxReader.LoadNeuronData(n)) << (messages.Texts.empty() ? "" : messages.Texts[0]);
    EXPECT_EQ(n.segs[0].props["Seg Length"], FLT_MAX);
    EXPECT_TRUE(messages.Texts.empty());
}
