// Every reader of a file from outside, on a sparse 3 GB file of its kind (no disk taken) and on one
// just beyond its limit: each refuses the file at its opening or reads no more of it than it can
// need, within seconds and in little memory (in a child process under a watchdog). Files of
// exactly a limit are read. The README's Settings paragraph lists these readers and their bounds.
#include "GuiFixture.h"

#include "analysis/Morphmlhandler.h"
#include "analysis/Neurondata.h"
#include "analysis/Optiondata.h"
#include "analysis/Query.h"
#include "analysis/Xmlhandler.h"
#include "core/images/Multistacklib.h"
#include "core/images/Projectfile.h"
#include "core/images/Serialstacklib.h"
#include "core/tracing/Patchrouterlib.h"
#include "core/tree/Treehandlerlib.h"
#include "platform/RegularFile.h"
#include "platform/StringList.h"
#include "tests/support/BudgetScope.h"

#include <QComboBox>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

using testsupport::BudgetScope;

namespace
{
// Runs one table of cases in a single loop: a row names a file, the function that writes it, the
// size it is then stretched to, a memory budget, the reader and the exact text that reader has to
// answer. The readers turn results, refusals and recorded messages into one string, so a wrong
// message fails a row just as a wrong result does. The lambdas at the top of the test build those
// writers, readers and expected texts. Rows share the directory, the message recorder and the
// budget, so the loop clears or resets them around each read.
constexpr std::int64_t MB = std::int64_t(1) << 20, ThreeGB = std::int64_t(3) << 30;

class OutsideInput : public GuiFixture
{
protected:
    // Everything the recorder holds, one message a line.
    std::string Said() const
    {
        // Empty when nothing was reported, so an expected text of read and a bare line end also
        // demands that no message came up.
        std::string all;
        for (const std::string &text : messages.Texts)
            all += text + "\n";
        return all;
    }

    // A 4 x 4 grey picture whose pixel (x, y) is 16 y + x, saved by Qt in Format ("BMP", "JPEG").
    static void WritePicture(const std::string &Path, const char *Format)
    {
        QImage image(4, 4, QImage::Format_Grayscale8);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                image.scanLine(y)[x] = uchar(16 * y + x);
        ASSERT_TRUE(image.save(QString::fromStdString(Path), Format));
    }

    static void WriteTiff(const std::string &Path)
    {
        SerialStack stack;
        auto image = std::make_unique<TFakeBitmap>(4, 4, pf8bit);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                image->Row(y)[x] = static_cast<unsigned char>(16 * y + x);
        stack.AddEmptySlice()->SetImage(std::move(image));
        ASSERT_TRUE(stack.SaveAsTiff(Path));
    }

    // A stack of the slice files named (the last may be the one on trial), read through
    // LoadAllBitmaps: "read" with whether every slice holds its 4 x 4 picture, the refusal
    // otherwise (and a stack beyond the budget read on first use).
    std::string ReadStack(const std::vector<std::string> &Files, bool SingleFile)
    {
        SerialStack stack;
        AnsiString refusal;
        if (!stack.LoadStack(Files[0], SingleFile, &refusal))
            return "not opened: " + refusal + "\n" + Said();
        for (size_t i = 1; i < Files.size(); ++i)
            if (stack.AddSliceFile(Files[i], &refusal) != 1)
                return "not added: " + refusal + "\n" + Said();
        // Reads the slices at once if they fit the budget. If not, LoadDeferred is true and
        // GetBitmap below has to fetch each slice from its file, so the pixel check covers both
        // ways.
        stack.LoadAllBitmaps();
        std::string outcome = stack.LoadDeferred() ? "read on first use" : "read";
        for (int i = 0; i < stack.SliceCount(); ++i) {
            // Pixel (3, 2) was written as 16 * 2 + 3 = 35. The tolerance of 4 takes 31 to 39, so
            // the same column one row up or down, with 19 or 51, would not pass.
            TFakeBitmap *image = stack.GetBitmap(i);
            // JPEG keeps the grey values only roughly.
            if (!image || image->Width != 4 || image->Height != 4 || std::abs(int(image->Row(2)[3]) - 35) > 4)
                outcome += ", slice " + std::to_string(i + 1) + " wrong";
        }
        return outcome + "\n" + Said();
    }
};

// One reader on one file. Write makes a small file of the reader's kind at the path; it is then
// cut or grown (with NUL bytes, sparse) to Size bytes, unless Size is 0.
struct Row {
    std::string Name;
    std::string File;
    std::function<void(const std::string &)> Write;
    std::int64_t Size;
    std::int64_t Budget; // while reading; -1 the machine's
    // Runs in the watched child, so what it changes in memory is gone by the next row; what it
    // does to files stays.
    std::function<std::string(const std::string &)> Read;
    std::string Expected;          // what Read answers
    // The default is far below 3 GB, so a reader that took in a whole huge file would not pass.
    // MorphML at its limit is granted the size of its file on top.
    std::int64_t Memory = 64 * MB; // that the read may take
    unsigned Seconds = 10;         // that it may take, under a sanitizer on a loaded machine
};

TEST_F(OutsideInput, EveryReaderRefusesOrBoundsAHugeFileAndOneBeyondItsLimit)
{
    TMainGUI &window = Make();
    OptionData options;
    options.SetDefaults();
    BudgetScope restore;
    auto path = [&](const std::string &name) { return dir.File(name); };
    auto said = [&](const std::string &text) { return text + "\n"; };
    // Both sizes come in as finished text because their form varies: 3.0 GB stands against 256.0
    // MB, but sizes one byte apart are given in plain bytes, where rounding would make them look
    // equal.
    auto tooLarge = [](const std::string &size, const std::string &limit) {
        return size + ", more than the " + limit + " a file of its kind can hold";
    };
    auto cannotOpen = [&](const std::string &name, const std::string &reason) {
        return "Cannot open file \"" + path(name) + "\" (" + reason + ")";
    };

    // SWC: no size of its own, but its lines and what it builds are bounded.
    auto writeSWC = [](const std::string &p) { testsupport::WriteFile(p, "# c\n1 1 0 0 0 1 -1\n"); };
    // The cost of the file that writeSWC makes: one node and one comment of three characters. A
    // budget of exactly this much lets it be read, one byte less refuses it.
    const std::int64_t swcMeasure = SWCLoadBytes(1, 1, 3);
    auto readSWC = [](const std::string &p) {
        TreeHandler tree;
        return tree.LoadSWC(p, true) ? "read " + std::to_string(tree.NodeCount())
                                     : tree.LastSWCError().Text();
    };
    auto querySWC = [&](const std::string &p) {
        Query query(&options);
        // The reason for a refusal is taken from the recorded messages, since AddFile gives back
        // just a number, 0 for success.
        return query.AddFile(p) == 0 ? "read\n" + Said() : Said();
    };
    // Grown with NUL bytes, this is one comment line without an end, which the reader has to give
    // up at 9999 characters; left at one byte, it is a file without a node.
    auto hash = [](const std::string &p) { testsupport::WriteFile(p, "#"); };
    auto budgetText = [](std::int64_t budget) {
        return ", and its nodes and comments would take more than the " + SizeText(budget) +
               " this machine can safely hold at once";
    };
    // 19 bytes, counted from a second copy of the text in writeSWC; the two have to stay alike.
    const std::string swcSize = SizeText(std::int64_t(std::string("# c\n1 1 0 0 0 1 -1\n").size()));

    // Images: the file on trial alone, and as the second slice of a series.
    auto picture = [&](const char *format) {
        return [=](const std::string &p) {
            if (std::string(format) == "TIFF")
                WriteTiff(p);
            else
                WritePicture(p, format);
        };
    };
    auto slice = [&](const char *format, const std::string &first) {
        // The first slice stays a small whole picture; just p, the file on trial, is stretched
        // afterwards. first refers to a temporary string in the caller, so the function returned
        // has to copy it, which [=] does.
        return [=](const std::string &p) {
            picture(format)(dir.File(first));
            picture(format)(p);
        };
    };
    auto readSlice = [&](const std::string &first) {
        return [=, this](const std::string &p) { return ReadStack({dir.File(first), p}, true); };
    };
    auto readImage = [&](const std::string &p) { return ReadStack({p}, true); };
    // A 4 x 4 picture takes 16 bytes once read.
    auto beyondBudget = [](int slices) {
        // Two slices need 32 bytes against a budget of 31, one slice 16 against 15, so the rows
        // set a budget one byte short. The slices still have to come out right on first use, as
        // the outcome names no wrong slice.
        const std::int64_t bytes = 16 * slices;
        const std::string what =
            "The stack of " + std::to_string(slices) + (slices == 1 ? " slice" : " slices");
        return "read on first use\n" + what + " takes " + std::to_string(bytes) + " bytes, more than the " +
               std::to_string(bytes - 1) +
               " bytes this machine can safely hold at once, so its slices are read when first used.\n";
    };

    // MorphML, alone and as a query input.
    TreeHandler cell;
    cell.Clear();
    TreeOverlay *soma = cell.AddNode(1, 1, 0, 2, nullptr);
    soma->Type = 1;
    cell.AddNode(5, 1, 0, 1, soma)->Type = 3;
    cell.AddNode(1, 5, 0, 1, soma)->Type = 3;
    auto writeMorphML = [&](const std::string &p) {
        MorphMLhandler writer(&cell, &options, p, "pixels");
        ASSERT_TRUE(writer.SaveMorphML(true, true, true, true, true, true));
    };
    auto readMorphML = [&](const std::string &p) {
        MorphMLhandler reader(nullptr, &options, p, "pixels");
        NeuronData data;
        const bool read = reader.LoadNeuronData(data);
        Query query(&options);
        // The second reading of the same file, which is why xmlRefusal expects its message twice.
        const bool queried = query.AddFile(p) == 0;
        return std::string(read ? "read" : "refused") + (queried ? ", queried\n" : ", not queried\n") +
               Said();
    };
    auto xmlRefusal = [&](const std::string &name, const std::string &reason) {
        const std::string box = "Error Loading XML File\n" + path(name) + ": The file is " + reason + "\n";
        return "refused, not queried\n" + box + box;
    };
    // Just enough budget for a file at the size limit, so that a smaller budget of the machine
    // cannot refuse it first. One byte beyond the limit exceeds this budget too, yet the expected
    // text names the size limit, which therefore has to be checked first. By the figures in the
    // rows below a byte costs 16, which makes 16777216 for 1 MB.
    const std::int64_t capBudget = MaxMorphMLBytes * XmlLoadCostPerByte;

    // The options file beside the program: one that cannot be read is kept unread under another
    // name and replaced with the defaults.
    const std::string optionsPath = dir.File("OptionData.cfg");
    auto writeOptions = [&](const std::string &) {
        // The path argument is not used: SaveOptions takes none, so the row has to name the file
        // it writes. A kept copy from an earlier row is removed first, as readOptions reports its
        // size.
        std::filesystem::remove(optionsPath + ".corrupted");
        OptionData saved;
        saved.SetDefaults();
        // A mark to show that the values came from the file: readOptions answers read wrong for
        // any other PKval.
        saved.PKval = 2;
        ASSERT_TRUE(saved.SaveOptions());
    };
    const std::string golden = testsupport::ReadFile(testsupport::TestDataDir() + "/OptionData_default.cfg");
    auto readOptions = [&](const std::string &p) {
        OptionData o;
        if (o.LoadOptionsFile() == OptionsLoadResult::Complete)
            return std::string(o.PKval == 2 ? "read" : "read wrong") + "\n" + Said();
        const std::string fault = o.LoadFault();
        o.SetDefaults();
        const bool reset = o.ResetOptionsFile("the default options");
        // With an error code file_size does not throw if there is no kept copy; it gives the
        // largest value of its type, which cannot match the expected size.
        std::error_code error;
        return fault + (reset ? "\nreplaced" : "\nnot replaced") +
               (testsupport::ReadFile(p) == golden ? " with the defaults, " : " wrongly, ") + "kept " +
               std::to_string(std::filesystem::file_size(p + ".corrupted", error)) + " bytes\n" + Said();
    };
    auto optionsRefusal = [&](std::int64_t size, const std::string &reason) {
        const std::string fault = optionsPath + ": The file is " + reason;
        return fault + "\nreplaced with the defaults, kept " + std::to_string(size) + " bytes\n" +
               "Options File is corrupted: " + fault +
               ". It was replaced with the default options; its old text is kept in " + optionsPath +
               ".corrupted.\n";
    };

    // The segment type list.
    auto writeSegments = [](const std::string &p) { testsupport::WriteFile(p, "Soma\nAxon\n"); };
    auto writeSegmentsToTheLimit = [](const std::string &p) {
        // The first two lines take 10 bytes and the x's fill the rest, so the file is exactly 1
        // MB. The third type is one long line without an end. Stretching a short file would have
        // filled it with NUL bytes instead of text.
        testsupport::WriteFile(p, "Soma\nAxon\n" + std::string(size_t(MB) - 10, 'x')); // three types
    };
    auto readSegments = [&](const std::string &p) {
        window.LoadSegmentTypes(p);
        return std::to_string(window.SegmentBox->count()) + " types\n" + Said();
    };
    auto segmentsRefusal = [&](const std::string &name, const std::string &reason) {
        return "10 types\nError: the given segment file could not be loaded successfully.\n" +
               cannotOpen(name, "it is " + reason) + "\nReverting to defaults.\n";
    };

    // A project of one stack of one BMP slice; a line of blanks makes up its size.
    const std::string project =
        "#PRJV1.0\r\n0 0 0\r\n0 0 0 " + dir.File("slice.bmp") + "\r\n#-------------------\r\n";
    auto writeProject = [&](const std::string &p) {
        WritePicture(dir.File("slice.bmp"), "BMP");
        // Blanks make the file one byte longer than the limit. The row at the limit cuts that byte
        // off, the row beyond keeps the length, and the huge one grows it with NUL bytes. The
        // subtraction needs a project text shorter than the limit.
        testsupport::WriteFile(p,
                               project + std::string(size_t(MaxProjectFileBytes + 1) - project.size(), ' '));
    };
    auto readProject = [](const std::string &p) {
        MultiStack stacks;
        try {
            ReadProjectFile(p, stacks);
        } catch (const platform::Exception &e) {
            return e.Message;
        }
        return "read " + std::to_string(stacks.Count()) + " x " +
               std::to_string(stacks.Count() ? stacks.Stacks[0]->SliceCount() : 0);
    };

    // A router trace, read over a stack of one slice.
    auto writeTrace = [](const std::string &p) { testsupport::WriteFile(p, "1\n"); };
    auto readTrace = [&](const std::string &p) {
        MultiStack stacks;
        SerialStack *stack = stacks.AddStack();
        stack->AddEmptySlice()->SetImage(std::make_unique<TFakeBitmap>(4, 4, pf8bit));
        PatchworkRouter router(&stacks);
        router.LoadFromFile(p, false, false);
        return Said();
    };
    const std::string traceName = "void __fastcall PatchworkRouter::LoadFromFile(AnsiString FileName)";
    auto traceRefusal = [&](const std::string &name, const std::string &reason) {
        return traceName + " - could not read " + path(name) + ": " + cannotOpen(name, "it is " + reason) +
               "\n";
    };

    // The line list and the whole-file reader under them, with a limit of 100 bytes.
    auto writeLines = [](const std::string &p) { testsupport::WriteFile(p, "line\n"); };
    auto readLines = [](const std::string &p) {
        std::string contents;
        AnsiString reason;
        OpenFailure failure = OpenFailure::None;
        // The whole-file reader and the line list are tried on the same file with the same limit
        // of 100, and both answers go into one text, so they cannot drift apart unseen.
        const bool read = ReadRegularFile(p, 100, contents, reason, &failure);
        TStringList lines;
        std::string listed;
        try {
            // At the limit, the word and its line end take 5 bytes and 95 NUL bytes follow; those
            // count as a second line.
            lines.LoadFromFile(p, 100, 1 << 30);
            listed = std::to_string(lines.Count()) + " lines";
        } catch (const platform::Exception &e) {
            listed = e.Message;
        }
        if (read)
            return std::to_string(contents.size()) + " bytes, " + listed;
        // The mark "too large" needs both the failure code and empty contents, so a reader that
        // handed back part of the file with its refusal would not match.
        return reason + (failure == OpenFailure::TooLarge && contents.empty() ? " (too large), " : ", ") +
               listed;
    };

    // Files of blank lines alone, at their kind's limit: each line costs a string of 32 bytes beside
    // its end, more than the four times the limit any such file may take, and more than the budget.
    auto blankLines = [](std::int64_t count) {
        // These are written at full length, with Size 0 in their rows, since stretching would add
        // NUL bytes and not line ends.
        return [count](const std::string &p) { testsupport::WriteFile(p, std::string(size_t(count), '\n')); };
    };
    auto linesBeyond = [&](const std::string &name, std::int64_t lines, std::int64_t budget = -1) {
        // The lines may take the larger of two amounts, four times the file limit or the budget,
        // and the text names that one. A segment list of 1 MB needs 33 MB against 4 MB, with a
        // budget of 1 MB. A project of 8 MB needs 264 MB; a budget of 128 MB is above its 32 MB
        // and is named.
        return cannotOpen(name,
                          "its " + std::to_string(lines) + " lines would take " +
                              SizeText(lines + lines * 32) + ", more than the " +
                              (budget < 0 ? SizeText(4 * lines) + " the lines of a file of its kind may take"
                                          : SizeText(budget) + " this machine can safely hold at once"));
    };

    const std::string swcFile = path("c.swc");
    // Where a kind has a size limit, the 3 GB row expects a refusal by size. SWC has none and
    // stops at its first line. The picture rows expect a plain read, because the small picture at
    // the front is all that is needed and the NUL bytes behind it do not count.
    const Row rows[] = {
        {"SWC of blank lines", "c.swc", blankLines(16 * MB), 0, -1, readSWC,
         swcFile + ": the file holds no node"},
        {"SWC query input without a node", "c.swc", hash, 0, -1, querySWC,
         said("The reconstruction could not be read: " + swcFile + ": the file holds no node")},
        {"segment list of blank lines", "SegmentsDefault.txt", blankLines(MB), 0, MB, readSegments,
         "10 types\nError: the given segment file could not be loaded successfully.\n" +
             linesBeyond("SegmentsDefault.txt", MB) + "\nReverting to defaults.\n"},
        {"project of blank lines", "p.aproj", blankLines(MaxProjectFileBytes), 0, MB, readProject,
         linesBeyond("p.aproj", MaxProjectFileBytes)},
        {"project of blank lines beyond the budget", "p.aproj", blankLines(MaxProjectFileBytes), 0, 128 * MB,
         readProject, linesBeyond("p.aproj", MaxProjectFileBytes, 128 * MB)},
        {"router trace of blank lines", "t.trace", blankLines(16 * MB), 0, MB, readTrace,
         traceName + " - could not read " + path("t.trace") + ": " + linesBeyond("t.trace", 16 * MB) + "\n"},
        {"SWC", "c.swc", hash, ThreeGB, -1, readSWC,
         swcFile + ", line 1: the line is longer than 9999 characters"},
        {"SWC at the budget", "c.swc", writeSWC, 0, swcMeasure, readSWC, "read 1"},
        {"SWC beyond the budget", "c.swc", writeSWC, 0, swcMeasure - 1, readSWC,
         swcFile + ": the file is " + swcSize + budgetText(swcMeasure - 1)},
        {"SWC query input", "c.swc", hash, ThreeGB, -1, querySWC,
         said("The reconstruction could not be read: " + swcFile +
              ", line 1: the line is longer than 9999 characters")},
        {"SWC query input beyond the budget", "c.swc", writeSWC, 0, swcMeasure - 1, querySWC,
         said("The reconstruction could not be read: " + swcFile + ": the file is " + swcSize +
              budgetText(swcMeasure - 1))},
        {"BMP slice", "s101.bmp", slice("BMP", "s100.bmp"), ThreeGB, -1, readSlice("s100.bmp"), "read\n"},
        {"BMP slice beyond the budget", "s101.bmp", slice("BMP", "s100.bmp"), 0, 31, readSlice("s100.bmp"),
         beyondBudget(2)},
        {"BMP image", "b.bmp", picture("BMP"), ThreeGB, -1, readImage, "read\n"},
        {"BMP image beyond the budget", "b.bmp", picture("BMP"), 0, 15, readImage, beyondBudget(1)},
        {"JPEG slice", "s101.jpg", slice("JPEG", "s100.jpg"), ThreeGB, -1, readSlice("s100.jpg"), "read\n"},
        {"JPEG slice beyond the budget", "s101.jpg", slice("JPEG", "s100.jpg"), 0, 31, readSlice("s100.jpg"),
         beyondBudget(2)},
        {"JPEG image", "j.jpg", picture("JPEG"), ThreeGB, -1, readImage, "read\n"},
        {"JPEG image beyond the budget", "j.jpg", picture("JPEG"), 0, 15, readImage, beyondBudget(1)},
        {"TIFF slice", "s101.tif", slice("TIFF", "s100.tif"), ThreeGB, -1, readSlice("s100.tif"), "read\n"},
        {"TIFF slice beyond the budget", "s101.tif", slice("TIFF", "s100.tif"), 0, 31, readSlice("s100.tif"),
         beyondBudget(2)},
        {"TIFF image", "t.tif", picture("TIFF"), ThreeGB, -1, readImage, "read\n"},
        {"TIFF image beyond the budget", "t.tif", picture("TIFF"), 0, 15, readImage, beyondBudget(1)},
        {"MorphML", "m.xml", writeMorphML, ThreeGB, -1, readMorphML,
         xmlRefusal("m.xml", tooLarge("3.0 GB", "256.0 MB"))},
        {"MorphML at its limit", "m.xml", writeMorphML, MaxMorphMLBytes, capBudget, readMorphML,
         "read, queried\n", MaxMorphMLBytes + 64 * MB, 60},
        {"MorphML beyond its limit", "m.xml", writeMorphML, MaxMorphMLBytes + 1, capBudget, readMorphML,
         xmlRefusal("m.xml", tooLarge("268435457 bytes", "268435456 bytes"))},
        {"MorphML at the budget", "m.xml", writeMorphML, MB, MB * XmlLoadCostPerByte, readMorphML,
         "read, queried\n"},
        {"MorphML beyond the budget", "m.xml", writeMorphML, MB + 1, MB * XmlLoadCostPerByte, readMorphML,
         xmlRefusal("m.xml", "1.0 MB, and reading it could take up to 16777232 bytes, more than the "
                             "16777216 bytes this machine can safely hold at once")},
        {"options", "OptionData.cfg", writeOptions, ThreeGB, -1, readOptions,
         optionsRefusal(ThreeGB, tooLarge("3.0 GB", "1.0 MB"))},
        {"options at its limit", "OptionData.cfg", writeOptions, MaxOptionsFileBytes, -1, readOptions,
         "read\n"},
        {"options beyond its limit", "OptionData.cfg", writeOptions, MaxOptionsFileBytes + 1, -1, readOptions,
         optionsRefusal(MaxOptionsFileBytes + 1, tooLarge("1048577 bytes", "1048576 bytes"))},
        {"segment list", "SegmentsDefault.txt", writeSegments, ThreeGB, -1, readSegments,
         segmentsRefusal("SegmentsDefault.txt", tooLarge("3.0 GB", "1.0 MB"))},
        {"segment list at its limit", "SegmentsDefault.txt", writeSegmentsToTheLimit, 0, -1, readSegments,
         "3 types\n"},
        {"segment list beyond its limit", "SegmentsDefault.txt", writeSegments, MB + 1, -1, readSegments,
         segmentsRefusal("SegmentsDefault.txt", tooLarge("1048577 bytes", "1048576 bytes"))},
        {"project", "p.aproj", writeProject, ThreeGB, -1, readProject,
         cannotOpen("p.aproj", "it is " + tooLarge("3.0 GB", "8.0 MB"))},
        {"project at its limit", "p.aproj", writeProject, MaxProjectFileBytes, -1, readProject, "read 1 x 1"},
        {"project beyond its limit", "p.aproj", writeProject, MaxProjectFileBytes + 1, -1, readProject,
         cannotOpen("p.aproj", "it is " + tooLarge("8388609 bytes", "8388608 bytes"))},
        {"router trace", "t.trace", writeTrace, ThreeGB, -1, readTrace,
         traceRefusal("t.trace", tooLarge("3.0 GB", "16.0 MB"))},
        {"router trace beyond its limit", "t.trace", writeTrace, 16 * MB + 1, -1, readTrace,
         traceRefusal("t.trace", tooLarge("16777217 bytes", "16777216 bytes"))},
        {"line list", "l.txt", writeLines, ThreeGB, -1, readLines,
         "it is 3.0 GB, more than the 100 bytes a file of its kind can hold (too large), " +
             cannotOpen("l.txt", "it is 3.0 GB, more than the 100 bytes a file of its kind can hold")},
        {"line list at its limit", "l.txt", writeLines, 100, -1, readLines, "100 bytes, 2 lines"},
        {"line list beyond its limit", "l.txt", writeLines, 101, -1, readLines,
         "it is 101 bytes, more than the 100 bytes a file of its kind can hold (too large), " +
             cannotOpen("l.txt", "it is 101 bytes, more than the 100 bytes a file of its kind can hold")},
    };
    // Every row runs, whichever fails.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string file = path(row.File);
        std::filesystem::remove(file);
        row.Write(file);
        // 0 leaves the file as written. EXPECT instead of ASSERT keeps the loop going for the rows
        // that follow.
        if (row.Size > 0)
            EXPECT_EQ(::truncate(file.c_str(), off_t(row.Size)), 0);
        // Set after Write, so that the file is made under the machine's own budget and not under
        // one of, say, 15 bytes, and before the child starts, which takes it over.
        SetStackMemoryBudget(row.Budget);
        // Messages left from an earlier row or from Write would end up in Said and spoil the
        // comparison.
        messages.Texts.clear();
        std::string outcome;
        EXPECT_TRUE(testsupport::RunsQuicklyInLittleMemory(
            [&] {
                // outcome is filled in the child, and the parent's copy stays empty. The mismatch
                // is therefore printed here, and just the verdict goes back.
                outcome = row.Read(file);
                if (outcome != row.Expected)
                    std::fprintf(stderr, "%s: read as\n%s\nnot as\n%s\n", row.Name.c_str(), outcome.c_str(),
                                 row.Expected.c_str());
                return outcome == row.Expected;
            },
            row.Seconds, long(row.Memory)));
        SetStackMemoryBudget(-1);
        // Just the file on trial is removed. Companions such as s100.bmp, slice.bmp and the kept
        // options file stay; the writers that need them gone or fresh see to it themselves.
        std::filesystem::remove(file);
    }
}
} // namespace
