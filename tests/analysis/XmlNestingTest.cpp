/*
 * Checks that XmlNestingDepth finds the nesting TinyXML would build from the same text, and that
 * LoadXmlFile refuses files over its limits. The depth scan is compared with TinyXML's own tree on
 * fixed cases, on markup that seems to hide nesting and on random mixtures. The loading tests
 * write files on both sides of the nesting, attribute and memory limits and expect a refusal to
 * leave the document without children. The memory budget outlives a single call, so the test that
 * changes it holds a scope object that restores it.
 */
#include "AnalysisTrees.h"
#include "analysis/Morphmlhandler.h"
#include "analysis/Xmlhandler.h"
#include "core/images/Serialstacklib.h"
#include "platform/System.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Watchdog.h"
#include "tests/support/XmlDepth.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <random>

namespace
{
using testsupport::DeepestElement;
using testsupport::MostAttributes;
using testsupport::WriteFile;

// What TinyXML itself builds from Text: the deepest element nesting of its document (with the
// zero bytes behind the text that LoadXmlFile gives it too).
int ParsedDepth(const std::string &Text)
{
    // TinyXML steps over a UTF-8 character by the length its first byte announces. A text ending
    // in \xE2 can therefore carry it past the terminator, and the padding keeps those reads inside
    // the string.
    std::string padded = Text;
    padded.append(16, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return DeepestElement(doc);
}

// An element named Name with Count empty attributes a0="" a1="" ...
std::string WithAttributes(const std::string &Name, int Count, bool Empty)
{
    std::string text = "<" + Name;
    // The names must differ, because TinyXML treats a repeated attribute name within one element
    // as an error.
    for (int i = 0; i < Count; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    // With Empty false the element stays open, and the caller has to supply its content and end
    // tag.
    return text + (Empty ? " />" : ">");
}

// Opens the elements without closing them. That is enough for a depth test, since unclosed
// elements are still built and counted.
std::string Nest(int Levels)
{
    std::string text;
    for (int i = 0; i < Levels; ++i)
        text += "<e>";
    return text;
}

struct DepthCase {
    const char *text;
    int depth;
};

TEST(XmlNestingDepth, CountsOnlyElements)
{
    const DepthCase cases[] = {
        {"", 0},
        {"<a/>", 1},
        {"<a></a>", 1},
        {"<?xml version=\"1.0\"?><a><b><c/></b></a>", 3},
        {"<a><b></b><b><c></c></b></a>", 3},
        {"<a><!-- <b><c><d> --></a>", 1},
        {"<a><![CDATA[<b><c>]]></a>", 1},
        {"<a x=\"/>\" y='<b>'><b/></a>", 2},
        {"<!DOCTYPE a><a><b>text</b></a>", 2},
        {"<a><b><c>", 3},       // truncated text still counts what it opened
        {"text<a><b/></a>", 0}, // text at the top ends the parse
    };
    for (const DepthCase &c : cases) {
        // The expected number is checked against the scan and against TinyXML, so a wrong entry in
        // the table shows up as well.
        EXPECT_EQ(XmlNestingDepth(c.text), c.depth) << c.text;
        EXPECT_EQ(ParsedDepth(c.text), c.depth) << c.text;
    }
}

TEST(XmlNestingDepth, StopsPastTheLimit)
{
    const std::string deep = Nest(1000);
    // Past the limit the result is limit + 1, not the real depth: 11 for 1000 levels with a limit
    // of 10. Callers can only conclude that the limit was exceeded.
    EXPECT_EQ(XmlNestingDepth(deep, 10), 11);
    EXPECT_EQ(XmlNestingDepth(deep, 5000), 1000);
}

// Markup before deep nesting that a scan not reading the text as TinyXML does would take to hide
// the nesting (or to reach further than it does). Each is checked against what TinyXML builds.
struct HiddenCase {
    // The nested elements go between before and after. These are std::string because one case
    // holds a zero byte, which a plain C string could not carry.
    const char *name;
    std::string before, after;
};

std::vector<HiddenCase> HiddenCases()
{
    // After a declaration without an encoding TinyXML reads UTF-8, where \xE2 announces three
    // bytes. In \xE2<!-- it swallows the "<!" and no comment opens, while under ISO-8859-1 the
    // same bytes do open one. The last case gives its length, 21 + 3 + 1 + 1 + 2 = 28, so that the
    // two characters behind the zero byte are kept.
    return {
        {"processing instruction ended by its first '>'", "<?p>", "?>"},
        {"unclosed declaration", "<?xml version=\"1.0\">", ""},
        {"declaration with an unknown attribute holding '>'", "<?xml version=\"1.0\" x=\"a>", "\"?>"},
        {"declaration whose quoted version holds '>'", "<?xml version='1>' ?><r>", "</r>"},
        {"comment", "<r><!-- <e><e> --", "--></r>"},
        {"comment opened inside a UTF-8 character", "<?xml version=\"1.0\"?><r>\xE2<!--", "--></r>"},
        {"comment opened inside an entity", "<r>&#x<!--x;", "--></r>"},
        {"CDATA", "<r><![CDATA[", "]]></r>"},
        {"CDATA opened inside a UTF-8 character", "<?xml version=\"1.0\"?><r>\xC3<![CDATA[", "]]></r>"},
        {"DOCTYPE", "<!DOCTYPE r [<!ELEMENT r ANY>]><r>", "</r>"},
        {"DOCTYPE holding a quoted '>'", "<!DOCTYPE r SYSTEM \"a>b\"><r>", "</r>"},
        {"DOCTYPE inside an element", "<r><!DOCTYPE x \"<e><e>\">", "</r>"},
        {"unknown markup", "<r><!x <e> <e>", "</r>"},
        {"quoted attribute holding '>'", "<r a=\"x>y\" b='<e>'>", "</r>"},
        {"quote swallowed by a UTF-8 character", "<?xml version=\"1.0\"?><r a=\"\xE2\"\">", "</r>"},
        {"quote swallowed by an entity", "<r a=\"&#x\"x;\">", "</r>"},
        {"byte-order mark", "\xEF\xBB\xBF<r>\xE2<!--", "--></r>"},
        {"legacy encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE2<!--", "--></r>"},
        {"zero byte inside a UTF-8 character", std::string("<?xml version=\"1.0\"?><r>\xE2\0<!", 28), "</r>"},
    };
}

TEST(XmlNestingDepth, ReadsTheTextAsTinyXmlDoes)
{
    for (const HiddenCase &c : HiddenCases()) {
        // Both depths lie well under the limit of 100000 passed below, so real depths are compared
        // and not a cut-off value.
        for (int levels : {3, 300}) {
            const std::string text = c.before + Nest(levels) + c.after;
            EXPECT_EQ(XmlNestingDepth(text, 100000), ParsedDepth(text)) << c.name << ", " << levels;
        }
    }
}

TEST(LoadXmlFile, NothingDeeperThanTheLimitIsEverBuilt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("case.xml").toStdString();
    int refused = 0;
    for (const HiddenCase &c : HiddenCases()) {
        // With a limit of 256, 200 levels stay below it, 300 go just over and 40000 go far beyond.
        for (int levels : {200, 300, 40000}) {
            {
                // Binary mode keeps the bytes as they are, and the inner block closes the stream,
                // so the file is complete before it is loaded.
                std::ofstream out(path, std::ios::binary);
                out << c.before << Nest(levels) << c.after;
            }
            TiXmlDocument doc;
            AnsiString error;
            const bool loaded = LoadXmlFile(doc, path, MaxMorphMLBytes, error);
            // This must hold whether or not the load succeeded, since a parse error can also leave
            // a partly built document behind.
            EXPECT_LE(DeepestElement(doc), MaxXmlNesting) << c.name << ", " << levels;
            // Some cases turn the nesting into comment or CDATA text and are not refused for
            // depth, so the message picks out the refusals that are.
            if (error.find("nested more than 256 levels") != std::string::npos) {
                ++refused;
                EXPECT_FALSE(loaded);
                EXPECT_EQ(doc.FirstChild(), nullptr) << c.name;
            }
        }
    }
    // Guards against the branch above never running, which would leave its checks untested.
    EXPECT_GT(refused, 0);
}

// Texts made of the pieces that decide where TinyXML's tokens end, compared with what it builds.
TEST(XmlNestingDepth, AgreesWithTinyXmlOnMixedMarkup)
{
    // Many pieces are only fragments of a token, so tokens form, break off or swallow each other
    // where pieces meet. Lone UTF-8 lead bytes and unfinished entities are included because they
    // can consume the markup that follows.
    const char *pieces[] = {
        "<a>",
        "</a>",
        "<b>",
        "</b>",
        "<a/>",
        "<b x='1'>",
        " ",
        "\n",
        "text",
        "<",
        ">",
        "/",
        "?>",
        "<?p",
        "<?xml version=\"1.0\"?>",
        "<?xml",
        " encoding=\"latin1\"",
        " version='",
        "<!--",
        "-->",
        "--",
        "<![CDATA[",
        "]]>",
        "<!DOCTYPE",
        "<!",
        "\"",
        "'",
        "=",
        "&#x",
        "&#",
        "x;",
        "#;",
        "1;",
        "&amp;",
        "\xE2",
        "\xC3",
        "\xF0",
        "\xEF\xBB\xBF",
        "</",
        "a",
        "_",
        "\t",
    };
    // The fixed seed repeats the same sequence on each run, so a failing text can be reproduced.
    std::mt19937 random(28);
    // Both bounds of the distribution are inclusive, hence the - 1.
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 40);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += pieces[piece(random)];
        // A text has at most 40 pieces with at most one "<" in each, so its depth cannot reach the
        // limit of 1000.
        ASSERT_EQ(XmlNestingDepth(text, 1000), ParsedDepth(text)) << text;
    }
}

// TinyXML checks each new attribute against all earlier ones of its element: an element with
// 100,000 of them (989 KB) took half a minute.
TEST(LoadXmlFile, AnElementWithTooManyAttributesIsRefusedBeforeParsing)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("attributes.xml");
    WriteFile(path, WithAttributes("morphml", 100000, true));
    TiXmlDocument doc;
    AnsiString error;
    {
        // Ten seconds lies well below the half minute that parsing would take, so running into it
        // means the attributes were not counted first. The block ends the watchdog before the
        // result is checked.
        testsupport::Watchdog watchdog(std::chrono::seconds(10), "LoadXmlFile of 100,000 attributes");
        EXPECT_FALSE(LoadXmlFile(doc, path, MaxMorphMLBytes, error));
    }
    EXPECT_EQ(error, "The file has an element with more than 256 attributes, far more than any valid file");
    EXPECT_EQ(doc.FirstChild(), nullptr);
}

TEST(LoadXmlFile, AttributeLimitBoundary)
{
    struct Case {
        const char *where;
        std::string before, after;
    };
    const Case cases[] = {
        {"empty element at the top", "", ""},
        {"element at the top with content", "", "<b/></e>"},
        {"child after a declaration and a sibling", "<?xml version=\"1.0\"?><r><s x=\"1\"/>", "</e></r>"},
        {"deep inside", "<r><s><t>", "</e></t></s></r>"},
    };
    testsupport::TempDir dir;
    const std::string path = dir.File("boundary.xml");
    for (const Case &c : cases) {
        // The limit itself is still allowed: 256 attributes load and 257 are refused.
        for (int count : {MaxXmlAttributes, MaxXmlAttributes + 1}) {
            SCOPED_TRACE(std::string(c.where) + ", " + std::to_string(count));
            // An empty after also means that the element closes itself, so the first case becomes
            // a lone <e ... /> and the others supply their own end tag.
            WriteFile(path, c.before + WithAttributes("e", count, c.after.empty()) + c.after);
            TiXmlDocument doc;
            AnsiString error;
            XmlLoadFailure failure = XmlLoadFailure::None;
            const bool loaded = LoadXmlFile(doc, path, MaxMorphMLBytes, error, &failure);
            EXPECT_EQ(loaded, count <= MaxXmlAttributes) << error;
            EXPECT_EQ(failure, loaded ? XmlLoadFailure::None : XmlLoadFailure::Limit);
            // For a loaded file the count shows that no attribute was dropped; for a refused one,
            // 0 shows that no element was built.
            EXPECT_EQ(MostAttributes(doc), loaded ? count : 0);
        }
    }
}

// The files this program writes, with every section, stay far below both limits.
TEST(LoadXmlFile, OurOwnFilesStayFarBelowTheLimits)
{
    testsupport::RecordingMessages messages;
    testsupport::TempDir dir;
    // SaveOptions writes to the program directory, so it points at the temporary folder just for
    // that call. OptionData.cfg is then read back from there below.
    platform::SetProgramDir(dir.Path() + "/");
    OptionData options = analysistest::DefaultOptions();
    ASSERT_TRUE(options.SaveOptions());
    platform::SetProgramDir("");
    TreeHandler tree;
    TreeOverlay *soma = analysistest::Add(tree, 0, 0, 0, 5, nullptr, 1);
    TreeOverlay *fork = analysistest::Add(tree, 0, 10, 0, 1, soma);
    analysistest::Add(tree, -5, 15, 0, 0.5f, fork);
    analysistest::Add(tree, 5, 15, 2, 0.5f, fork, 4);
    const std::string morphml = dir.File("cell.xml");
    MorphMLhandler writer(&tree, &options, morphml, "pixels");
    ASSERT_TRUE(writer.SaveMorphML(true, true, true, true, true, true));
    for (const std::string &file : {dir.File("OptionData.cfg"), morphml}) {
        SCOPED_TRACE(file);
        TiXmlDocument doc;
        AnsiString error;
        ASSERT_TRUE(LoadXmlFile(doc, file, MaxMorphMLBytes, error)) << error;
        // With limits of 256, dividing by 32 allows at most 8 attributes on an element and 8
        // levels of nesting.
        EXPECT_LE(MostAttributes(doc), MaxXmlAttributes / 32);
        EXPECT_LE(DeepestElement(doc), MaxXmlNesting / 32);
    }
    EXPECT_TRUE(messages.Texts.empty());
}

TEST(LoadXmlFile, RefusesWhatIsNotARegularFile)
{
    TiXmlDocument doc;
    AnsiString error;
    // This device delivers zero bytes without end, so the kind of file has to be checked before
    // any attempt to read it to its end.
    EXPECT_FALSE(LoadXmlFile(doc, "/dev/zero", MaxMorphMLBytes, error));
    EXPECT_EQ(error, "Failed to open file (it is not a regular file)");
    QTemporaryDir dir;
    EXPECT_FALSE(LoadXmlFile(doc, dir.path().toStdString(), MaxMorphMLBytes, error));
    EXPECT_EQ(error, "Failed to open file (it is a folder)");
    EXPECT_FALSE(LoadXmlFile(doc, dir.filePath("missing.xml").toStdString(), MaxMorphMLBytes, error));
    EXPECT_EQ(error, "Failed to open file");
}
} // namespace

// The least a figure such as "155.0 MB" or "512 bytes" at the start of Text can stand for.
std::int64_t LeastSize(const std::string &Text)
{
    std::size_t used = 0;
    const double value = std::stod(Text, &used);
    // Skips the space after the number and takes two letters, so "bytes" gives "by" and falls
    // through to power 0.
    const std::string unit = Text.substr(used + 1, 2);
    const int power = unit == "KB" ? 1 : unit == "MB" ? 2 : unit == "GB" ? 3 : 0;
    // Sizes from KB up are taken as rounded to one decimal, so half of the last digit is
    // subtracted: "155.0 MB" may stand for as little as 154.95 * 1048576, or 162476851 bytes.
    // Plain bytes are exact and used as they are.
    return std::int64_t((power == 0 ? value : value - 0.05) * double(std::int64_t(1) << (10 * power)));
}

// Text dense in nodes ("x<>": a text node and an unknown node for every three bytes; "<a/>": an
// element for every four) or in attributes makes a document many times its size: the nodes and attributes are
// counted against the memory budget before the parser makes any, and refused in little memory. Where the
// budget holds it, the same text loads, and its parse takes no more than the figure the refusal named.
TEST(LoadXmlFile, TextDenseInNodesOrAttributesIsMeasuredBeforeItIsParsed)
{
    QTemporaryDir dir;
    std::string nodes = "<r>";
    // Two nodes per round plus the enclosing r make the 600001 that the refusal must name.
    for (int i = 0; i < 300000; ++i)
        nodes += "x<>";
    nodes += "</r>";
    std::string elements = "<r>";
    for (int i = 0; i < 300000; ++i)
        elements += "<a/>";
    elements += "</r>";
    std::string attributes = "<r>";
    // 20000 elements with 10 attributes each give 200000 attributes, and with r there are 20001
    // nodes.
    for (int i = 0; i < 20000; ++i) {
        attributes += "<e";
        for (int k = 0; k < 10; ++k)
            attributes += " a" + std::to_string(k) + "=\"" + std::to_string(i % 10) + "\"";
        attributes += "/>";
    }
    attributes += "</r>";
    const struct {
        const char *Name;
        const std::string &Text;
        const char *Counts;
        std::int64_t Budget; // beyond what the file's size alone would refuse
    } cases[] = {
        {"text nodes", nodes, "600001 nodes and 0 attributes", std::int64_t(64) << 20},
        {"attributes", attributes, "20001 nodes and 200000 attributes", std::int64_t(32) << 20},
        // An element costs more than any other node: what it takes shows beyond any heap's overhead.
        {"empty elements", elements, "300001 nodes and 0 attributes", std::int64_t(32) << 20},
    };
    // Declared before the first change of the budget, so the old value returns even when an ASSERT
    // leaves the test early.
    testsupport::BudgetScope restore;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.filePath(QString::fromUtf8(c.Name) + ".xml").toStdString();
        testsupport::WriteFile(path, c.Text);
        // Only the figure between start and end is left open, because it depends on the estimate.
        // The rest of the message must match exactly.
        const std::string start = std::string("Reading the file's ") + c.Counts + " could take up to ";
        const std::string end =
            ", more than the " + SizeText(c.Budget) + " this machine can safely hold at once";
        SetStackMemoryBudget(c.Budget);
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory(
            [&] {
                TiXmlDocument doc;
                AnsiString error;
                XmlLoadFailure failure = XmlLoadFailure::None;
                const bool loaded = LoadXmlFile(doc, path, MaxMorphMLBytes, error, &failure);
                // The comparison of sizes comes before the subtraction, which would wrap around
                // for an error shorter than end.
                const bool refused = !loaded && failure == XmlLoadFailure::Limit &&
                                     error.rfind(start, 0) == 0 && error.size() > end.size() &&
                                     error.compare(error.size() - end.size(), end.size(), end) == 0;
                if (!refused)
                    std::fprintf(stderr, "%s\n", error.c_str());
                return refused;
            },
            10, long(64 << 20)));
        // The figure named, read where the refusal is quick and small.
        TiXmlDocument refusedDoc;
        AnsiString refusal;
        // The refusal is repeated outside the measured run to obtain its text. The check of its
        // start must stop the test on failure, because substr would throw on a shorter message.
        ASSERT_FALSE(LoadXmlFile(refusedDoc, path, MaxMorphMLBytes, refusal));
        ASSERT_EQ(refusal.rfind(start, 0), 0u) << refusal;
        const std::int64_t figure = LeastSize(refusal.substr(start.size()));
        // One GiB leaves room for the texts that were just refused, so the same files now have to
        // load.
        SetStackMemoryBudget(std::int64_t(1) << 30);
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory(
            [&] {
                // The document is created inside the measured run, so the memory of its nodes
                // counts. The allowance is the figure from the refusal, which makes the test fail
                // if the estimate was too low.
                TiXmlDocument doc;
                AnsiString error;
                const bool loaded = LoadXmlFile(doc, path, MaxMorphMLBytes, error);
                if (!loaded)
                    std::fprintf(stderr, "%s\n", error.c_str());
                return loaded;
            },
            20, long(figure)))
            << "within " << figure << " bytes";
    }
}
