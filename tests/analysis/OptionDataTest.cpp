// The analysis options: defaults, the property table, the type table and the options file.
#include "analysis/Optiondata.h"
#include "platform/System.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace
{
// The opening words shared by the messages about a file that parses but whose contents cannot be
// used.
const char *const corrupted = "Options File is corrupted";

// Gives each test an empty folder of its own as the program folder, where the options file is
// looked for, and records the messages shown. TearDown resets the folder, which is state of the
// whole process, so that later tests don't look in a deleted one.
class OptionsFile : public ::testing::Test
{
protected:
    void SetUp() override { platform::SetProgramDir(dir.Path()); }
    void TearDown() override { platform::SetProgramDir(""); }

    std::string Path() const { return dir.File("OptionData.cfg"); }
    // The expected default file, written by hand and compared byte for byte. The tests derive
    // their damaged files from it with Replace.
    static std::string Golden() { return ReadFile(testsupport::TestDataDir() + "/OptionData_default.cfg"); }
    // Changes the first occurrence only. When the wanted text is absent the test fails at once, so
    // a change in the reference file's layout or indentation can't turn a case into a load of the
    // untouched file.
    static std::string Replace(std::string text, const std::string &from, const std::string &to)
    {
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    }

    testsupport::TempDir dir;
    testsupport::RecordingMessages messages;
};

OptionData Defaults()
{
    OptionData o;
    o.SetDefaults();
    return o;
}
} // namespace

// Construction alone gives no properties, no types and switched-off flags; the usual contents come
// from SetDefaults or from loading a file.
TEST(OptionData, ConstructedEmpty)
{
    OptionData o;
    EXPECT_TRUE(o.PropertyTable.empty());
    EXPECT_TRUE(o.Types.empty());
    EXPECT_FALSE(o.ZoomToCursor || o.avgBOcable || o.limit_cable_cable || o.limit_fork_fork);
    EXPECT_EQ(o.PKval, 0.0f);
}

TEST(OptionData, DefaultsHoldThe36PropertiesInByteOrder)
{
    OptionData o = Defaults();
    const std::vector<std::string> order = {"Asymmetry",
                                            "Branch Order",
                                            "Burkes Cable Taper",
                                            "Burkes Seg Taper",
                                            "Cable Contraction",
                                            "Cable Euclidian Distance",
                                            "Cable Euclidian Length",
                                            "Cable Fragmentation",
                                            "Cable Path Distance",
                                            "Cable Path Length",
                                            "Contraction of Neuron",
                                            "Daughter Ratio",
                                            "Diameter Ratio",
                                            "Hillmans Cable Taper",
                                            "Hillmans Seg Taper",
                                            "Local Amplitude Angle",
                                            "Local Bifurcation Tilt",
                                            "Local Bifurcation Torque",
                                            "Number of Bifurcations",
                                            "Number of Cables",
                                            "Number of Segments",
                                            "Number of Stems",
                                            "Number of Terminals",
                                            "Ralls Power Constant",
                                            "Ralls Power Correction",
                                            "Remote Amplitude Angle",
                                            "Remote Bifurcation Tilt",
                                            "Remote Bifurcation Torque",
                                            "Seg Area",
                                            "Seg Diameter",
                                            "Seg Euclidian Distance",
                                            "Seg Length",
                                            "Seg Path Distance",
                                            "Seg Volume",
                                            "Total Area",
                                            "Total Volume"};
    // Collected in the table's own iteration order, so the comparison checks the sorting as well
    // as the names.
    std::vector<std::string> names;
    for (const auto &[name, entry] : o.PropertyTable) {
        names.push_back(name);
        EXPECT_EQ(entry.count, 0);
        EXPECT_FALSE(entry.wantMinimum || entry.wantMaximum || entry.wantAverage || entry.wantStdDev);
    }
    EXPECT_EQ(names, order);
    // The defaults switch avgBOcable on, so the origin is "cable" here, while a table built with
    // the flag off says "seg".
    EXPECT_EQ(o.PropertyTable["Branch Order"].origin, "cable");
    EXPECT_EQ(o.PropertyTable["Asymmetry"].defaultInterval, 0.05f);
    EXPECT_EQ(o.PropertyTable["Seg Diameter"].defaultInterval, 0.025f);
    EXPECT_EQ(o.PropertyTable["Total Volume"].origin, "neuron");
    EXPECT_EQ(o.PKval, 1.5f);
    ASSERT_EQ(o.Types.size(), 4u);
    EXPECT_EQ(o.Types[0].name, "Soma");
    EXPECT_TRUE(o.Types[0].isSoma);
    EXPECT_EQ(o.Types[3].name, "Apical");
    EXPECT_EQ(o.Types[3].number, 4);
}

TEST(OptionData, LowerCaseNamesSortAfterEveryCapital)
{
    OptionData o = Defaults();
    // Naming an absent property with [] is enough to create it. In byte order 'Z' (0x5A) comes
    // before 'a' (0x61), so "apex" ends the table.
    o.PropertyTable["apex"];
    o.PropertyTable["Zeta"];
    EXPECT_EQ(std::prev(o.PropertyTable.end())->first, "apex");
    EXPECT_EQ(std::prev(o.PropertyTable.end(), 2)->first, "Zeta");
}

TEST(OptionData, BranchOrderOriginFollowsAvgBOcableWhenTheTableIsBuilt)
{
    // A new object has avgBOcable off, and BuildPropertyTable reads the flag at the time of the
    // call. It must therefore be set before the table is built.
    OptionData o;
    o.BuildPropertyTable();
    EXPECT_EQ(o.PropertyTable["Branch Order"].origin, "seg");
    EXPECT_EQ(o.PropertyTable["Seg Area"].defaultInterval, 1.0f); // intervals come later
    o.SetDefaultIntervals();
    EXPECT_EQ(o.PropertyTable["Seg Volume"].defaultInterval, 0.5f);
}

TEST(OptionData, SetDefaultsKeepsForeignEntriesAndExistingTypes)
{
    OptionData o;
    // Takes the number 2, so SetDefaults leaves this type as it is, soma flag included, and
    // appends only 1, 3 and 4 behind the two present: 2 + 3 = 5 types. The table likewise gets its
    // 36 entries beside "Custom", 37 in all.
    o.AddType(2, "My Axon", true);
    o.AddType(7, "Spine", false);
    o.PropertyTable["Custom"].defaultInterval = 3;
    o.SetDefaults();
    ASSERT_EQ(o.Types.size(), 5u);
    EXPECT_EQ(o.Types[0].name, "My Axon");
    EXPECT_TRUE(o.Types[0].isSoma);
    EXPECT_EQ(o.Types[1].number, 7);
    EXPECT_EQ(o.Types[2].number, 1);
    EXPECT_EQ(o.Types[3].number, 3);
    EXPECT_EQ(o.Types[4].number, 4);
    EXPECT_EQ(o.PropertyTable.size(), 37u);
    EXPECT_EQ(o.PropertyTable["Custom"].defaultInterval, 3.0f);
}

TEST(OptionData, TypeNumbersAreUnique)
{
    OptionData o;
    EXPECT_TRUE(o.AddType(5, "Five", false));
    // A number already taken is refused as a whole: neither the name nor the soma flag of the
    // first entry changes.
    EXPECT_FALSE(o.AddType(5, "Again", true));
    ASSERT_EQ(o.Types.size(), 1u);
    EXPECT_EQ(o.Types[0].name, "Five");
    EXPECT_TRUE(o.RemoveType(5));
    EXPECT_FALSE(o.RemoveType(5));
    EXPECT_TRUE(o.Types.empty());
}

TEST(OptionData, AssignmentCopiesEverything)
{
    OptionData a = Defaults();
    // The statistics are set as well because assignment must carry them, although saving to a file
    // does not.
    a.PropertyTable["Seg Area"].maximum = 7;
    a.PropertyTable["Seg Area"].wantMaximum = true;
    a.PropertyTable["Seg Area"].count = 3;
    a.limit_fork_child = true;
    a.PKval = 2;
    OptionData b;
    b = a;
    EXPECT_EQ(b.PropertyTable.size(), 36u);
    EXPECT_EQ(b.PropertyTable["Seg Area"].maximum, 7.0f);
    EXPECT_TRUE(b.PropertyTable["Seg Area"].wantMaximum);
    EXPECT_EQ(b.PropertyTable["Seg Area"].count, 3);
    EXPECT_TRUE(b.limit_fork_child);
    EXPECT_EQ(b.PKval, 2.0f);
    EXPECT_EQ(b.Types.size(), 4u);
}

TEST_F(OptionsFile, DefaultFileMatchesTheHandWrittenOne)
{
    OptionData o = Defaults();
    ASSERT_TRUE(o.SaveOptions());
    // Compares the whole text, so any change in order, indentation or number format shows up here.
    // A successful save shows no message.
    EXPECT_EQ(ReadFile(Path()), Golden());
    EXPECT_TRUE(messages.Texts.empty());
}

TEST_F(OptionsFile, SaveAndLoadGiveBackEveryOption)
{
    OptionData a = Defaults();
    a.ReverseMouseZoom = true;
    a.ZoomToCursor = false;
    a.get_PK_from_avg_rall = true;
    a.limit_cable_fork = true;
    a.limit_cable_segs = false;
    a.incCables = true;
    a.PKval = 0.00000095367431640625f; // 2^-20, exact in a float
    a.AddType(10, "Spine <&>", false);
    // With type 2 gone the list is 1, 3, 4, 10. That is why Types[1] is "Basal" after the load and
    // the new type is at index 3.
    a.RemoveType(2);
    a.PropertyTable["Seg Length"].defaultInterval = 0.3f;
    // The average, its flag and the count are results and not options. They are not expected back:
    // the loaded entry has zeros and false there.
    a.PropertyTable["Seg Length"].average = 4;
    a.PropertyTable["Seg Length"].wantAverage = true;
    a.PropertyTable["Seg Length"].count = 9;
    a.PropertyTable["Custom"].origin = "seg";
    // The nearest float is 123456790528, whose 12 digits fit into the 15 written, so it comes back
    // exactly.
    a.PropertyTable["Custom"].defaultInterval = 123456789012.0f;
    // Written in 15 digits as 3.40282346638529E38, a little above it, which still rounds to it.
    a.PropertyTable["Seg Area"].defaultInterval = FLT_MAX;
    ASSERT_TRUE(a.SaveOptions());
    // The value 2^-20 is written with an exponent and without a padded one: E-7, not E-07.
    EXPECT_NE(ReadFile(Path()).find("<value>9.5367431640625E-7</value>"), std::string::npos);

    OptionData b;
    ASSERT_TRUE(b.LoadOptions());
    EXPECT_TRUE(messages.Texts.empty());
    EXPECT_TRUE(b.ReverseMouseZoom);
    EXPECT_FALSE(b.ZoomToCursor);
    EXPECT_TRUE(b.avgBOcable);
    EXPECT_TRUE(b.get_PK_from_avg_rall);
    EXPECT_FALSE(b.get_PK_from_rall);
    EXPECT_TRUE(b.limit_cable_fork);
    EXPECT_FALSE(b.limit_cable_segs);
    EXPECT_TRUE(b.incCables);
    EXPECT_FALSE(b.incCellBody);
    EXPECT_EQ(b.PKval, 0.00000095367431640625f);
    ASSERT_EQ(b.Types.size(), 4u);
    EXPECT_EQ(b.Types[3].name, "Spine <&>");
    EXPECT_EQ(b.Types[3].number, 10);
    EXPECT_EQ(b.Types[1].name, "Basal");
    ASSERT_EQ(b.PropertyTable.size(), 37u);
    // The size check above comes first because [] on the loaded table would create a missing name
    // and so hide its absence from a later count.
    for (const auto &[name, entry] : a.PropertyTable) {
        const propData &read = b.PropertyTable[name];
        EXPECT_EQ(read.origin, entry.origin) << name;
        EXPECT_EQ(read.defaultInterval, entry.defaultInterval) << name;
        EXPECT_EQ(read.average, 0.0f);
        EXPECT_EQ(read.count, 0);
        EXPECT_FALSE(read.wantAverage);
    }
}

TEST_F(OptionsFile, LoadKeepsWhatTheFileDoesNotMention)
{
    // The file brings 36 properties and the types 1 to 4. "Custom" is not among them and survives,
    // giving 37, and only types 2, 3 and 4 are added to the existing "Cell Body".
    WriteFile(Path(), Golden());
    OptionData o;
    o.PropertyTable["Custom"].defaultInterval = 4;
    o.AddType(1, "Cell Body", false);
    ASSERT_TRUE(o.LoadOptions());
    EXPECT_EQ(o.PropertyTable.size(), 37u);
    EXPECT_EQ(o.Types[0].name, "Cell Body"); // number 1 already there: the file's type 1 is skipped
    EXPECT_EQ(o.Types.size(), 4u);
    // Loading again adds no second copy of any type.
    ASSERT_TRUE(o.LoadOptions());
    EXPECT_EQ(o.Types.size(), 4u);
}

TEST_F(OptionsFile, MissingOrMalformedFileChangesNothing)
{
    OptionData o = Defaults();
    o.PKval = 2;
    // No file exists yet. The load reports that and leaves it so: it does not write a default file
    // in its place.
    EXPECT_FALSE(o.LoadOptions());
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0], Path() + ": Failed to open file");
    EXPECT_FALSE(FileExists(Path()));

    // The parser's description, with the file and the line it stopped on.
    WriteFile(Path(), "<?xml version=\"1.0\" ?>\n<morph_analysis_options>\n<BoolOpts>\n</BoolOptions>");
    messages.Texts.clear();
    EXPECT_FALSE(o.LoadOptions());
    EXPECT_EQ(messages.Texts, std::vector<std::string>{Path() + ", line 4: Error reading end tag."});
    EXPECT_EQ(o.PKval, 2.0f);
}

// In place of the options file, what is no regular file is neither read nor replaced: the one
// message names the file and says why.
TEST_F(OptionsFile, WhatIsNoRegularFileIsNamedAndLeftAlone)
{
    // Each case makes its own kind of entry at the options path. Reading a FIFO could wait for a
    // writer for ever, and /dev/zero never ends, so the load has to find out what is there before
    // it reads.
    const struct {
        const char *Name;
        std::function<void(const std::string &)> Make;
        const char *Reason;
    } cases[] = {
        {"FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"link to a device", [](const std::string &p) { std::filesystem::create_symlink("/dev/zero", p); },
         "it is not a regular file"},
        {"folder", [](const std::string &p) { std::filesystem::create_directory(p); }, "it is a folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears away the previous case's entry. For the symbolic link this removes the link
        // itself and not the device it points to.
        std::filesystem::remove(Path());
        c.Make(Path());
        messages.Texts.clear();
        OptionData o;
        // LoadOptionsFile returns its outcome and leaves the text in LoadFault without showing it.
        // The one message comes from ResetOptionsFile, which puts the given phrase for the
        // replacement at the end.
        EXPECT_EQ(o.LoadOptionsFile(), OptionsLoadResult::Unreadable);
        EXPECT_EQ(o.LoadFault(), Path() + ": Failed to open file (" + c.Reason + ")");
        EXPECT_TRUE(messages.Texts.empty());
        o.SetDefaults();
        EXPECT_FALSE(o.ResetOptionsFile("the default options"));
        EXPECT_EQ(messages.Texts,
                  std::vector<std::string>{std::string(corrupted) + ": " + Path() + " could not be kept (" +
                                           c.Reason + "), so it was not replaced with the default options."});
        // Neither a kept copy nor a new regular file may appear: what can't be set aside is not
        // overwritten.
        EXPECT_FALSE(std::filesystem::exists(Path() + ".corrupted"));
        EXPECT_FALSE(std::filesystem::is_regular_file(Path()));
    }
}

TEST_F(OptionsFile, LineEndsAndATruncatedCharacterAtTheEnd)
{
    // CR LF and lone CR line ends read as the file TinyXML's own reader would.
    OptionData saved = Defaults();
    // Differs from the 1.5 that the loading object starts with, so a load that read nothing could
    // not pass.
    saved.PKval = 2.5f;
    ASSERT_TRUE(saved.SaveOptions());
    std::string text = ReadFile(Path()), crlf, cr;
    for (char c : text) {
        // Turns "a\nb" into "a\r\nb" for the first variant and "a\rb" for the second.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    for (const std::string &variant : {crlf, cr}) {
        WriteFile(Path(), variant);
        OptionData o = Defaults();
        EXPECT_TRUE(o.LoadOptions());
        EXPECT_EQ(o.PKval, 2.5f);
    }
    // A multi-byte lead byte as the last byte makes the parser step past the end of its text;
    // that must read as the end, not as whatever memory lies behind it.
    WriteFile(Path(), "<?xml version=\"1.0\" ?>\n<GUI_options>b\xf0");
    messages.Texts.clear();
    // The last byte, 0xF0, announces a character of four bytes, of which the other three are
    // absent.
    OptionData o = Defaults();
    EXPECT_FALSE(o.LoadOptions());
    EXPECT_EQ(messages.Texts.size(), 1u);
}

TEST_F(OptionsFile, HostileTextIsRefusedQuicklyWithAMessageNamingTheFile)
{
    // 40,000 nested elements (280 KB) would overflow the parser's stack; 100,000 attributes of one
    // element (989 KB) would take the parser half a minute.
    std::string nested = "<?xml version=\"1.0\" ?>\n", attributes = "<GUI_options";
    for (int i = 0; i < 40000; ++i)
        nested += "<GUI_o>";
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + std::to_string(i) + "=\"\"";
    attributes += " />";
    // The text is paired with the part of the message that names the limit it breaks, 256 in both
    // cases.
    const std::pair<std::string, std::string> cases[] = {
        {nested, "nested more than 256 levels deep"},
        {attributes, "an element with more than 256 attributes"},
    };
    for (const auto &[text, reason] : cases) {
        SCOPED_TRACE(reason);
        WriteFile(Path(), text);
        OptionData o = Defaults();
        o.PKval = 2;
        messages.Texts.clear();
        {
            // The inner block limits the watch to the load, leaving out the writing of the file
            // and the checks.
            testsupport::Watchdog watchdog(std::chrono::seconds(10), "the options load");
            EXPECT_FALSE(o.LoadOptions());
        }
        ASSERT_EQ(messages.Texts.size(), 1u);
        EXPECT_EQ(messages.Texts[0].rfind(Path() + ": ", 0), 0u) << messages.Texts[0];
        EXPECT_NE(messages.Texts[0].find(reason), std::string::npos) << messages.Texts[0];
        EXPECT_EQ(o.PKval, 2.0f);
        // The file stays as it was: text the parser refuses is reported only, unlike a well-formed
        // file with unusable contents, which is replaced with the defaults.
        EXPECT_EQ(ReadFile(Path()), text);
    }
}

TEST_F(OptionsFile, FlagsAreTrueOnlyForTheExactText)
{
    // The tag is part of the text looked for because many options have the value false. Without it
    // the first of them would be changed instead.
    std::string text = Replace(Golden(), "<tag>incCellBody</tag>\n            <value>false</value>",
                               "<tag>incCellBody</tag>\n            <value>TRUE</value>");
    text = Replace(text, "<tag>incSegProps</tag>\n            <value>false</value>",
                   "<tag>incSegProps</tag>\n            <value>1</value>");
    text = Replace(text, "<tag>incCables</tag>\n            <value>false</value>",
                   "<tag>incCables</tag>\n            <value>true</value>");
    text = Replace(text, "<tag>avgBOcable</tag>\n            <value>true</value>",
                   "<tag>avgBOcable</tag>\n            <value />");
    WriteFile(Path(), text);
    OptionData o;
    // The three start as true so that the false expected below must come from the file: "TRUE",
    // "1" and an empty value each count as false and are not skipped.
    o.incCellBody = o.incSegProps = o.avgBOcable = true;
    ASSERT_TRUE(o.LoadOptions());
    EXPECT_FALSE(o.incCellBody);
    EXPECT_FALSE(o.incSegProps);
    EXPECT_FALSE(o.avgBOcable);
    EXPECT_TRUE(o.incCables);
}

TEST_F(OptionsFile, GuiOptionsNeedTheNestedBlock)
{
    // The reference file has a GUI_options element inside another. Taking out the inner pair
    // leaves the options directly under the outer one, where the load does not look for them.
    std::string text = Replace(Golden(), "<GUI_options>\n    <GUI_options>\n", "<GUI_options>\n");
    text = Replace(text, "    </GUI_options>\n</GUI_options>\n", "</GUI_options>\n");
    // The file now says false while the object holds true, so a load that read the misplaced
    // options would be noticed.
    text = Replace(text, "<tag>ZoomToCursor</tag>\n            <value>true</value>",
                   "<tag>ZoomToCursor</tag>\n            <value>false</value>");
    WriteFile(Path(), text);
    OptionData o;
    o.ZoomToCursor = true;
    o.PKval = 3;
    // The missing block costs one message but not the load: it returns true and goes on to the
    // numbers, which is how PKval gets from 3 to 1.5.
    EXPECT_TRUE(o.LoadOptions());
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"Could not find GUI options in OptionData.cfg"});
    EXPECT_TRUE(o.ZoomToCursor);
    EXPECT_EQ(o.PKval, 1.5f); // the rest of the file is read
}

TEST_F(OptionsFile, MissingBoolOptsStopsTheLoadAfterTheGuiOptions)
{
    std::string text = Replace(Golden(), "<tag>ReverseMouseZoom</tag>\n            <value>false</value>",
                               "<tag>ReverseMouseZoom</tag>\n            <value>true</value>");
    // Both tags are renamed so that the text remains well-formed and the parser accepts it; only
    // the search for BoolOpts fails.
    text = Replace(text, "<BoolOpts>", "<BoolOptions>");
    text = Replace(text, "</BoolOpts>", "</BoolOptions>");
    WriteFile(Path(), text);
    OptionData o;
    EXPECT_FALSE(o.LoadOptions());
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{
                  "Invalid options file - could not find morph_analysis_options -> BoolOpts -> option"});
    // The GUI options are read before BoolOpts is looked for, so this one has already taken effect
    // when the load stops. No defaults follow, and the property table stays empty.
    EXPECT_TRUE(o.ReverseMouseZoom);
    EXPECT_TRUE(o.PropertyTable.empty());
    EXPECT_EQ(ReadFile(Path()), text); // not rewritten
}

TEST_F(OptionsFile, CorruptedFileGivesTheDefaultsAndIsRewritten)
{
    // An edit to the default file: the first occurrence of from becomes to, and what names the
    // case in a failure.
    struct Case {
        const char *what;
        const char *from;
        const char *to;
    };
    // Each edit leaves well-formed XML but something the options can't use: a missing element, or
    // a number that is empty, has trailing letters or a comma, or is not finite. 1E400 is too
    // large even for a double. Such files are set aside and replaced, not just reported.
    const Case cases[] = {
        {"empty interval", "<DefaultInterval>2.5</DefaultInterval>", "<DefaultInterval></DefaultInterval>"},
        {"empty type number", "<TypeNum>3</TypeNum>", "<TypeNum />"},
        {"type number with letters", "<TypeNum>3</TypeNum>", "<TypeNum>3a</TypeNum>"},
        {"comma in a number", "<value>1.5</value>", "<value>1,5</value>"},
        {"no FloatOpts", "<FloatOpts>", "<FloatOptions>"},
        {"no PropData", "<PropData>", "<Properties>"},
        {"option without value", "<tag>limit_fork_child</tag>\n            <value>false</value>",
         "<tag>limit_fork_child</tag>"},
        {"prop without origin", "<Origin>neuron</Origin>", ""},
        {"interval out of range", "<DefaultInterval>2.5</DefaultInterval>",
         "<DefaultInterval>1E400</DefaultInterval>"},
        {"infinite interval", "<DefaultInterval>2.5</DefaultInterval>",
         "<DefaultInterval>INF</DefaultInterval>"},
    };
    // Each file's old text is kept in a copy of its own: none replaces an earlier one.
    std::vector<std::pair<std::string, std::string>> kept;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = Replace(Golden(), c.from, c.to);
        // Only the opening tag was renamed by the case, and the end tag has to follow, or the
        // parser would refuse the text before its contents were looked at.
        if (std::string(c.what) == "no FloatOpts")
            text = Replace(text, "</FloatOpts>", "</FloatOptions>");
        if (std::string(c.what) == "no PropData")
            text = Replace(text, "</PropData>", "</Properties>");
        WriteFile(Path(), text);
        messages.Texts.clear();
        OptionData o;
        EXPECT_FALSE(o.LoadOptions());
        // The name is worked out before this case is added to the list: the first copy is
        // ".corrupted", the second has one entry before it and gets "-2", and the tenth gets
        // "-10".
        const std::string copy =
            Path() + ".corrupted" + (kept.empty() ? "" : "-" + std::to_string(kept.size() + 1));
        kept.emplace_back(copy, text);
        EXPECT_EQ(messages.Texts, std::vector<std::string>{std::string(corrupted) + ": " + Path() +
                                                           " was replaced with the default options; its old "
                                                           "text is kept in " +
                                                           copy + "."});
        // Although the load returned false, the object is ready for use: it holds the full
        // defaults, the same that were written to the file.
        EXPECT_EQ(o.PropertyTable.size(), 36u);
        EXPECT_EQ(o.Types.size(), 4u);
        EXPECT_EQ(o.PKval, 1.5f);
        EXPECT_EQ(ReadFile(Path()), Golden());
    }
    // Checked after the last case, so a later copy that overwrote an earlier one would be found.
    for (const auto &[copy, text] : kept)
        EXPECT_EQ(ReadFile(copy), text) << copy;
}

// When the old file cannot be kept, or the new file cannot be written, the corrupted file stays
// as it was and the message says so; no copy is left.
TEST_F(OptionsFile, ACorruptedFileThatCannotBeKeptOrReplacedIsLeftAsItWas)
{
    const std::string text = Replace(Golden(), "<TypeNum>3</TypeNum>", "<TypeNum />");
    WriteFile(Path(), text);
    // A file size limit in a child process makes the kernel refuse the new file's writes as a
    // full disk would (the defaults are larger than the limit); keeping the old one writes
    // nothing, so it is not refused.
    ASSERT_GT(Golden().size(), 1024u);
    // The limit can't leak into the other tests because it ends with the child. The messages
    // recorded there stay there as well, so the checks are joined into one bool as the answer,
    // while the file itself is examined from this process afterwards.
    EXPECT_TRUE(testsupport::RunsInChild([&] {
        messages.Texts.clear();
        OptionData o;
        return testsupport::LimitFileSize(1024) && !o.LoadOptions() && o.PKval == 1.5f &&
               messages.Texts == std::vector<std::string>{std::string(corrupted) + ": " + Path() +
                                                          " could not be replaced with the default options "
                                                          "(File too large); it was left as it was."};
    }));
    // Read in the parent, where no limit applies. The absent copy shows that the name it was kept
    // under was taken away again after the write failed.
    EXPECT_EQ(ReadFile(Path()), text);
    EXPECT_FALSE(std::filesystem::exists(Path() + ".corrupted"));

    // A short corrupted file, the same.
    const std::string shortText = "<?xml version=\"1.0\" ?><morph_analysis_options><BoolOpts><option>"
                                  "<tag>incCables</tag><value>true</value></option></BoolOpts>"
                                  "</morph_analysis_options>";
    WriteFile(Path(), shortText);
    // This old text is shorter than the limit and the defaults are longer, so it is the new file's
    // size that decides and not the old one's. BoolOpts is present, which lets the load get as far
    // as the missing FloatOpts.
    EXPECT_TRUE(testsupport::RunsInChild([&] {
        messages.Texts.clear();
        OptionData o;
        // The file has no GUI options either, which the load says first.
        return testsupport::LimitFileSize(1024) && !o.LoadOptions() && messages.Texts.size() == 2 &&
               messages.Texts[1].rfind(std::string(corrupted) + ": " + Path() +
                                           " could not be replaced with the default options (",
                                       0) == 0 &&
               messages.Texts[1].find("); it was left as it was.") != std::string::npos;
    }));
    EXPECT_EQ(ReadFile(Path()), shortText);
    EXPECT_FALSE(std::filesystem::exists(Path() + ".corrupted"));
    // The damaged file of the first part is put back, now without a size limit: only the names in
    // the way can prevent the replacement.
    WriteFile(Path(), text);

    // Every name for a copy taken.
    WriteFile(Path() + ".corrupted", "first");
    // Together with ".corrupted" itself these are 1 + 999 = 1000 names, after which the search for
    // a free one gives up.
    for (int n = 2; n <= 1000; ++n)
        WriteFile(Path() + ".corrupted-" + std::to_string(n), "");
    messages.Texts.clear();
    OptionData o;
    EXPECT_FALSE(o.LoadOptions());
    EXPECT_EQ(messages.Texts,
              std::vector<std::string>{std::string(corrupted) + ": its old text could not be kept beside " +
                                       Path() +
                                       " (1000 earlier copies are in the way), so the file was not "
                                       "replaced with the default options."});
    EXPECT_EQ(ReadFile(Path()), text);
    EXPECT_EQ(ReadFile(Path() + ".corrupted"), "first");
}

namespace
{
// Makes this process's file system calls behave as on a file system without hard links: link and
// linkat fail with EPERM, and unnamed temporary files (which only a link would name) are not
// offered. For a child process only: the filter stays for the process's life.
bool RefuseHardLinks()
{
#if defined(__x86_64__)
    // System call numbers differ between architectures, so the filter has to know the one it was
    // written for and compares it first.
    constexpr __u32 arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // The low 16 bits of a SECCOMP_RET_ERRNO result are the errno the caller sees. EOPNOTSUPP is
    // what open gives on a file system without O_TMPFILE.
    const __u32 refuseLink = SECCOMP_RET_ERRNO | EPERM, noTmpFile = SECCOMP_RET_ERRNO | EOPNOTSUPP;
    // The last two numbers of a jump say how many instructions to skip when the test holds and
    // when it doesn't. A foreign architecture falls into the kill; a link call falls into its
    // refusal and others skip it. Anything but openat skips three, to the final allow. The openat
    // test must stay last because loading its flags overwrites the call number, and an instruction
    // added there changes the 3. The #ifdef is needed as not every architecture has a plain link
    // call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuseLink),
#ifdef __NR_link
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuseLink),
#endif
        // openat's flags (its third argument) with O_TMPFILE's own bit (O_TMPFILE includes
        // O_DIRECTORY, which a folder's opening has alone).
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, noTmpFile),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // The order matters: without no_new_privs set first, the kernel refuses a filter from an
    // unprivileged process.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
} // namespace

// Where no second link to a damaged file can be made, the file itself is renamed aside, never over
// an earlier copy; the options written in its place take its mode, and when they cannot be written
// the rename is undone.
TEST_F(OptionsFile, WhereHardLinksAreRefusedTheDamagedFileIsRenamedAside)
{
    const std::string text = Replace(Golden(), "<TypeNum>3</TypeNum>", "<TypeNum />");
    // With an earlier copy holding the first name, the file renamed aside has to become
    // ".corrupted-2".
    const std::string earlier = Path() + ".corrupted", copy = Path() + ".corrupted-2";
    WriteFile(earlier, "an earlier copy");
    ASSERT_GT(Golden().size(), 1024u);
    // The failing case comes first because it must leave no ".corrupted-2" behind; the succeeding
    // one then creates it, and run first it would make the other's check for its absence fail.
    const struct {
        const char *Name;
        long FileSizeLimit; // 0 none
        std::string Message;
    } cases[] = {
        {"the write fails", 1024,
         std::string(corrupted) + ": " + Path() +
             " could not be replaced with the default options (File too large); it was left as it was."},
        {"the write succeeds", 0,
         std::string(corrupted) + ": " + Path() +
             " was replaced with the default options; its old text is kept in " + copy + "."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(Path(), text);
        // A mode that differs from the usual 0644, so that finding it on the new file shows it was
        // carried over.
        ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
        struct stat before {
        };
        // Taken before the load to have the inode number, which tells a renamed file from a copy
        // with the same bytes.
        ASSERT_EQ(::stat(Path().c_str(), &before), 0);
        EXPECT_TRUE(testsupport::RunsInChildWithin(std::chrono::seconds(10), [&] {
            // Both restrictions must be in force before the load starts. If either can't be set
            // up, the child answers false and the test fails instead of passing without having
            // tried anything.
            if (!RefuseHardLinks() || (c.FileSizeLimit && !testsupport::LimitFileSize(c.FileSizeLimit)))
                return false;
            messages.Texts.clear();
            OptionData o;
            const bool answer = !o.LoadOptions() && messages.Texts == std::vector<std::string>{c.Message};
            // The parent can't see the messages recorded in the child, so on a wrong answer they
            // are printed here.
            for (const std::string &t : messages.Texts)
                if (!answer)
                    std::fprintf(stderr, "message: %s\n", t.c_str());
            return answer;
        }));
        EXPECT_EQ(ReadFile(earlier), "an earlier copy");
        struct stat now {
        };
        ASSERT_EQ(::stat(Path().c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, 0640u);
        if (c.FileSizeLimit) {
            // The same inode under the old name means the rename was undone, not that the text was
            // written out again.
            EXPECT_EQ(now.st_ino, before.st_ino);
            EXPECT_EQ(ReadFile(Path()), text);
            EXPECT_FALSE(std::filesystem::exists(copy));
        } else {
            // Compared inside EXPECT_TRUE so that a failure prints the short text and not two
            // whole files.
            EXPECT_TRUE(ReadFile(Path()) == Golden()) << "the file does not hold the default options";
            struct stat kept {
            };
            ASSERT_EQ(::stat(copy.c_str(), &kept), 0);
            EXPECT_EQ(kept.st_ino, before.st_ino);
            EXPECT_EQ(ReadFile(copy), text);
        }
    }
}

// A damaged file is kept under its new name as it was: the same file, with its owner, its mode
// and its bytes, and nothing of it copied. The options written in its place have its mode too.
TEST_F(OptionsFile, TheKeptFileIsTheOldFileWithItsModeAndBytes)
{
    // Here hard links are available, so the old file can get its second name before the new one
    // takes its place.
    const std::string text = Replace(Golden(), "<TypeNum>3</TypeNum>", "<TypeNum />");
    WriteFile(Path(), text);
    ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
    struct stat before {
    }, kept{}, now{};
    ASSERT_EQ(::stat(Path().c_str(), &before), 0);
    OptionData o;
    EXPECT_FALSE(o.LoadOptions());
    const std::string copy = Path() + ".corrupted";
    ASSERT_EQ(::stat(copy.c_str(), &kept), 0);
    // An equal inode number proves that this is the old file itself, and equal bytes alone would
    // not.
    EXPECT_EQ(kept.st_ino, before.st_ino);
    EXPECT_EQ(kept.st_mode & 07777, 0600u);
    EXPECT_EQ(kept.st_uid, before.st_uid);
    EXPECT_EQ(ReadFile(copy), text);
    ASSERT_EQ(::stat(Path().c_str(), &now), 0);
    // The file had two names for a moment. The new options took over the first, which leaves one
    // link; a count of 2 would mean both names still led to the same file.
    EXPECT_EQ(kept.st_nlink, 1u);
    EXPECT_EQ(now.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(Path()), Golden());
}

TEST_F(OptionsFile, NumbersUpToTheLargestFloatAreRead)
{
    struct Case {
        const char *text;
        float read; // 0: refused, the file corrupted
    };
    // The largest float is about 3.40282347e38, and decimal numbers up to about 3.40282357e38
    // still round to it. So 3.4028235e38 is read as FLT_MAX though slightly above it, while
    // 3.4028236e38 is past the halfway point and refused. The negative side behaves the same.
    const Case cases[] = {
        {"3.4028235e38", FLT_MAX},
        {"-3.4028235e38", -FLT_MAX},
        {"3.4028236e38", 0},
        {"-3.4028236e38", 0},
        {"1e39", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(Path(), Replace(Golden(), "<DefaultInterval>2.5</DefaultInterval>",
                                  std::string("<DefaultInterval>") + c.text + "</DefaultInterval>"));
        // A refused case leaves its copy here. Removing it gives each case the same starting
        // state; when there is none, the call does nothing.
        std::filesystem::remove(Path() + ".corrupted");
        messages.Texts.clear();
        OptionData o;
        EXPECT_EQ(o.LoadOptions(), c.read != 0);
        if (c.read != 0) {
            EXPECT_TRUE(messages.Texts.empty());
            EXPECT_EQ(o.PropertyTable["Cable Fragmentation"].defaultInterval, c.read);
        } else {
            ASSERT_EQ(messages.Texts.size(), 1u);
            EXPECT_EQ(messages.Texts[0].rfind(corrupted, 0), 0u) << messages.Texts[0];
            // Not left over from the file, whose value was refused, but the default that was set
            // when the file was replaced.
            EXPECT_EQ(o.PropertyTable["Cable Fragmentation"].defaultInterval, 2.5f);
        }
    }
}

TEST_F(OptionsFile, UnknownPropertyBecomesAFurtherEntry)
{
    // The new entry goes in at the end of PropData, out of byte order, so the order found after
    // saving must come from the table and not from the file.
    std::string text =
        Replace(Golden(), "    </PropData>",
                "        <Prop>\n            <PropName>Spine Density</PropName>\n"
                "            <Origin>cable</Origin>\n"
                "            <DefaultInterval>0.75</DefaultInterval>\n        </Prop>\n    </PropData>");
    text = Replace(text, "<PropName>Branch Order</PropName>\n            <Origin>cable</Origin>",
                   "<PropName>Branch Order</PropName>\n            <Origin>seg</Origin>");
    WriteFile(Path(), text);
    OptionData o;
    ASSERT_TRUE(o.LoadOptions());
    EXPECT_EQ(o.PropertyTable.size(), 37u);
    EXPECT_EQ(o.PropertyTable["Spine Density"].origin, "cable");
    EXPECT_EQ(o.PropertyTable["Spine Density"].defaultInterval, 0.75f);
    // The flag says cable and the file's entry says "seg". The file's origin stands: loading does
    // not derive it from the flag again.
    EXPECT_TRUE(o.avgBOcable);
    EXPECT_EQ(o.PropertyTable["Branch Order"].origin, "seg");
    ASSERT_TRUE(o.SaveOptions());
    const std::string saved = ReadFile(Path());
    // "Spine Density" moves to its place by byte order, after "Seg Volume" since 'p' follows 'e',
    // and before "Total Area".
    EXPECT_LT(saved.find("Seg Volume"), saved.find("Spine Density"));
    EXPECT_LT(saved.find("Spine Density"), saved.find("Total Area"));
}

TEST_F(OptionsFile, FailedWriteIsReportedAndKeepsTheOldFile)
{
    // Not a valid options file, which is no matter as saving doesn't need to read it; it only has
    // to be recognisable afterwards.
    WriteFile(Path(), "old options");
    OptionData o = Defaults();
    // A file size limit in a child process makes the kernel refuse the writes as a full disk
    // would.
    EXPECT_TRUE(testsupport::RunsInChild([&] {
        messages.Texts.clear();
        return testsupport::LimitFileSize(1024) && !o.SaveOptions() && messages.Texts.size() == 1 &&
               messages.Texts[0].find("Could not write the options file") != std::string::npos;
    }));
    // The old text is complete, so the new one can't have been written straight over it: that
    // would have cut it off or mixed the two.
    EXPECT_EQ(ReadFile(Path()), "old options");

    // A folder that doesn't exist makes the save fail without any size limit, this time in the
    // test's own process.
    platform::SetProgramDir(dir.File("no such folder"));
    EXPECT_FALSE(o.SaveOptions());
}
