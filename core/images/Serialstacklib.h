#pragma once
// Image stacks: the slices of one stack in depth order, each recorded from a file (or a page of a
// multi-page TIFF) and loaded when the stack opens or when it is first used.
#include "core/images/Fakebitmaplib.h"
#include "core/images/Matlib.h"
#include "core/images/Memorybudget.h"
#include "core/images/Tifflib.h"
#include "platform/StringList.h"
#include "platform/Strings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The bound progress operation of long stack operations: (step text, fraction done, address of a
// cancel flag or none). An empty text keeps the shown text; a negative fraction shows none.
// A slice loaded on first use reports through it from whichever thread loads it (the tracing
// worker included), so its target must be safe to call from there.
class StackLoadCallback
{
public:
    using Operation = std::function<void(const AnsiString &Text, float Progress, bool *Cancel)>;

    StackLoadCallback() = default;
    StackLoadCallback(Operation operation) : Call(std::move(operation)) {}
    template <class Object>
    StackLoadCallback(Object *object, void (Object::*method)(AnsiString, float, bool *))
        : Call([object, method](const AnsiString &t, float p, bool *c) { (object->*method)(t, p, c); })
    {
    }

    bool Assigned() const { return static_cast<bool>(Call); }
    void operator()(const AnsiString &Text, float Progress, bool *Cancel) const
    {
        Call(Text, Progress, Cancel);
    }

private:
    Operation Call;
};

class SerialStack;
class SliceHold;

class StackSlice
{
public:
    explicit StackSlice(SerialStack *Owner);
    ~StackSlice();
    StackSlice(const StackSlice &) = delete;
    StackSlice &operator=(const StackSlice &) = delete;

    // Offsets 0, z 0, "No Filename Defined", not loaded, single page 0, no image, no owner.
    void Reset();
    void SetFile(const AnsiString &FileName, bool MultiPage, int Page);
    float GetGlobalX() const;
    float GetGlobalY() const;
    float GetGlobalZ() const;

    // Reads the image file once; true at once when the image is there. Safe when the GUI thread
    // and the tracing worker ask for the same slice at the same time: one reads, the other waits,
    // and the image is published only when it is complete.
    // A slice of a stack read on first use (LoadDeferred) joins the slices that may be released;
    // loading one, or failing to, releases the least recently used of them, unheld, beyond
    // StackMemoryBudget() (see ReleaseSlicesBeyondBudget: a load off the GUI thread has the GUI
    // thread do it). Once the stack has measured the slice (SerialStack::SliceBytes), a
    // file whose header now declares more pixels than first measured is refused before it is
    // decoded, and a BMP or JPEG file is read no further than its image can need. A slice whose
    // image cannot be allocated stays unloaded, and a message names it; a file that is gone or is
    // no longer a regular file is named with the reason.
    bool LoadImage();
    bool IsLoaded() const { return Loaded.load(std::memory_order_acquire); }
    // The loaded image, or NULL while the slice is not loaded.
    TFakeBitmap *GetImage() const { return IsLoaded() ? Image.get() : nullptr; }
    // Attaches a finished image and marks the slice loaded (slices made in memory).
    void SetImage(std::unique_ptr<TFakeBitmap> NewImage);
    // Frees the image and marks the slice not loaded, so it is read again when next used.
    void UnloadImage();
    // Whether the slice's image file can be opened for reading, without reading it (a slice of
    // a file type the loader does not read can). Otherwise Reason says why; NotAFile is set for
    // something that exists but is neither a regular file nor a folder (a FIFO, a device).
    bool CanOpenFile(AnsiString &Reason, bool &NotAFile) const;
    // The bytes of the slice's image once loaded (one byte a pixel): from the image when loaded,
    // else from the file's header, decoding nothing; 0 when the header cannot be read. Pages
    // holds the page sizes of multi-page TIFF files already walked, by file name. Width and
    // Height, when given, receive the image's sides (0 x 0 with the bytes 0); Offset the offset of
    // a TIFF page's directory (0 for other files, or when the page was not reached).
    std::int64_t ImageBytes(std::map<AnsiString, TiffPageSizes> &Pages, std::int64_t *Width = nullptr,
                            std::int64_t *Height = nullptr, std::uint64_t *Offset = nullptr) const;
    // The width and height the stack first measured the slice at (SerialStack::SliceBytes);
    // later measures leave them as they are. False, with 0 x 0, before the stack measured the
    // slice or when its header could not be read then.
    bool MeasuredSides(std::int64_t &Width, std::int64_t &Height) const;
    // The bytes of the decoded image held now; 0 while the slice is not loaded.
    std::int64_t HeldBytes() const { return Held.load(std::memory_order_relaxed); }

    SerialStack *Owner = nullptr;
    int XOffset = 0;
    int YOffset = 0;
    float Z = 0;
    AnsiString FileName;
    bool MultiPage = false;
    int Page = 0;

private:
    friend class SliceHold;
    friend class SerialStack;
    friend void ReleaseSlicesBeyondBudget(const StackSlice *Keep);

    // Pixels receives what the file's header declares, 0 when it was not reached.
    bool ReadImage(std::unique_ptr<TFakeBitmap> &result, std::int64_t &Pixels);
    // Tells the stack's progress report which file is read next.
    void ReportLoading();
    bool ReadBmpOrJpeg(TFakeBitmap *Image, bool Jpeg, std::int64_t &Pixels);
    // Says that the image of Pixels pixels could not be allocated: in the message of the loading
    // pass under way on this thread, or at once.
    void ReportUnallocated(std::int64_t Pixels) const;
    // Records the bytes of the image now held (caller holds LoadLock).
    void SetHeld(std::int64_t Bytes);
    // Takes the slice off the list of releasable slices.
    void Unlist();

    std::atomic<bool> Loaded{false};
    // The pixels the stack measured for the slice when it first measured it, -1 before it did.
    std::atomic<std::int64_t> Measured{-1};
    // The sides of that first measure, width << 32 | height; 0 while they are not known.
    std::atomic<std::uint64_t> MeasuredWidthHeight{0};
    // Where that first measure found a TIFF page's directory, stored after its sides: the page
    // is read there again. 0 when not known (other files, or not measured yet).
    std::atomic<std::uint64_t> MeasuredOffset{0};
    std::unique_ptr<TFakeBitmap> Image;
    std::mutex LoadLock;
    std::atomic<std::int64_t> Held{0};
    std::atomic<std::uint64_t> LastUse{0};
    // The count of holds; shared so that a hold may outlive the slice it held.
    std::shared_ptr<std::atomic<int>> Holds = std::make_shared<std::atomic<int>>(0);
    bool Listed = false; // on the list of releasable slices (guarded by that list's lock)
};

// Keeps a slice's image from being released while it lives: the slice on show, the one the 3D
// window is reading and those a tracing worker reads hold theirs. Taking a hold waits for a
// release of that slice in progress, so the image got after it stays until the hold goes.
class SliceHold
{
public:
    SliceHold() = default;
    explicit SliceHold(StackSlice *Slice);
    ~SliceHold() { Reset(); }
    SliceHold(SliceHold &&Other) noexcept : Count(std::move(Other.Count)) {}
    SliceHold &operator=(SliceHold &&Other) noexcept;
    SliceHold(const SliceHold &) = delete;
    SliceHold &operator=(const SliceHold &) = delete;
    void Reset();

private:
    std::shared_ptr<std::atomic<int>> Count;
};

class SerialStack
{
public:
    SerialStack();
    ~SerialStack();
    SerialStack(const SerialStack &) = delete;
    SerialStack &operator=(const SerialStack &) = delete;

    void DeleteSlices();
    int SliceCount() const { return static_cast<int>(Slices.size()); }
    StackSlice *GetSlice(int Index) const;
    TFakeBitmap *GetBitmap(int Index);

    // A slice file that is there but cannot be opened (a FIFO, a device, a folder, no permission,
    // a TIFF file libtiff cannot open) ends the load: Refusal, when given, receives its name and the opener's
    // reason
    // ("name: reason") and nothing is shown; otherwise a message says so.
    bool LoadStack(const AnsiString &FileName, bool SingleFile, AnsiString *Refusal = nullptr);
    // 0 when nothing was added; then Refusal, when given, receives "name: reason" for a file that
    // is there but cannot be opened (a TIFF file libtiff cannot open: libtiff's reason), and is
    // emptied otherwise (a missing file). The records of the slices (SliceRecordBytes), with those the stack
    // holds and what walking a TIFF's pages holds, are counted against StackMemoryBudget() (or
    // MinRecordRoom, when larger) before any is made: beyond it the file is refused, Refusal
    // naming that figure (shown when not given), the walk stopping at the first page beyond.
    int AddSliceFile(const AnsiString &FileName, AnsiString *Refusal = nullptr);
    StackSlice *AddEmptySlice();
    // Reads every slice, unless the stack is larger than StackMemoryBudget(): then it says so
    // (naming the size) before reading any, and leaves the slices to be read on first use. Of
    // the slices that cannot be read, the first says why and a count stands for the others: one
    // message, never one per page. Reports through Callback (and takes a cancel) at most a
    // thousand times, for every slice of a stack of up to a thousand. A JPEG slice that takes long
    // to decode reports too, at most every 100 ms: "Loading " and its file's name, how far the
    // stack has come with it, and the cancel flag; a cancel then stops its decode, and it is read
    // on first use as the slices after it are. False for an empty stack.
    bool LoadAllBitmaps();
    // Reads slice Index when it is not read yet (a slice read on first use) as LoadAllBitmaps
    // reads one: a JPEG slice that takes long to decode tells Report how far it has come, at most
    // every 100 ms ("Loading " and its file's name, the fraction of the slice done and a cancel
    // flag), and a cancel stops its decode there: the slice stays unread, nothing is said, and
    // Cancelled is set. Whether the slice is read; one that cannot be read says why, as on any
    // first use.
    bool LoadSlice(int Index, const StackLoadCallback &Report, bool &Cancelled);
    // Whether the last LoadAllBitmaps found the stack beyond the budget and read no slice.
    bool LoadDeferred() const { return Deferred.load(std::memory_order_relaxed); }
    // Reads no slice now: they are read on first use and released beyond the budget, as those of
    // a stack beyond it (the stacks of a project measured together).
    void DeferLoading() { Deferred.store(true); }
    // What the slices take once all are loaded, measured from their files' headers (every page of
    // a multi-page TIFF walked once) without decoding any; see StackSlice::ImageBytes. The first
    // measure of a slice (its stack's opening) is what it may be decoded at; later ones change
    // nothing of that.
    std::int64_t SliceBytes();
    // What the slices take at their first measures (those not measured yet are measured now), or
    // what halving leaves of them when Halved: what the slices may be decoded at, whatever their
    // files declare now.
    std::int64_t MeasuredBytes(bool Halved = false);
    // The bytes of the slice images this stack holds now.
    std::int64_t HeldBytes() const;

    int FindNearestSlice(float Z);
    float GetMinX();
    float GetMaxX();
    float GetMinY();
    float GetMaxY();
    float GetMinZ();
    float GetMaxZ();
    float GetBound(bool Max, int Axis);
    bool Contains(int X, int Y, float Z);
    StackSlice *FindBestFocus(int X, int Y, float Z, float Range, int Size);
    StackSlice *FindBestFocusAlong(int X, int Y, float DX, float DY, float Z, float Range, int Size);
    // False, saying why, when Source is read on first use and its halved copy, made in memory,
    // would not fit the budget (as its slices were first measured); the copy is then left empty.
    // So too when a slice of Source cannot be read for want of memory (see UnallocatedSlices); a
    // slice that cannot be read otherwise is halved as a black slice. A halving that takes long
    // reports through this stack's Callback, with a cancel flag polled at every slice: a cancel,
    // up to the last slice, leaves the copy empty (false).
    bool CopyHalfSize(SerialStack *Source);
    std::int64_t GetMemoryUsage();
    // Writes every slice as one page of an 8-bit multi-page TIFF through the safe-save routine,
    // after reading them all (the target may be the stack's own file). False, with the reason
    // when asked, and the old file untouched when a slice cannot be read or differs from slice 0
    // in size or format, or the file cannot be written.
    bool SaveAsTiff(const AnsiString &FileName, AnsiString *Reason = nullptr);
    void SaveToStringList(TStringList *List);
    int LoadFromStringList(TStringList *List, int FirstLine);

    // Reslicing, write-back, rotations and the synthetic test cube (Stackviewlib.cpp).
    // Dest (slice count x slice 0 height) takes column (slice 0 width - 1 - Index) of every slice.
    void GetXSlice(TFakeBitmap *Dest, int Index);
    // Dest (slice 0 width x slice count) row i takes row Index of slice (count - 1 - i).
    void GetYSlice(TFakeBitmap *Dest, int Index);
    void WriteToXSlice(TFakeBitmap *NewSlice, int Slice, bool FlipHorizontal);
    void WriteToYSlice(TFakeBitmap *NewSlice, int Slice, bool FlipHorizontal);
    void RotateX(SerialStack *Target);
    void RotateY(SerialStack *Target);
    void RotateZ(SerialStack *Target);
    void RotateComposite(SerialStack *Target, const AnsiString &Sequence);
    // Fills Target with this stack turned by M; refuses with a message (false), leaving Target as
    // it was, when a slice cannot be loaded (also while turning: slices read on first use are read
    // again) or differs from slice 0 in size or format.
    bool RotateInto(SerialStack *Target, const IntMatrix3 &M);
    void GenerateTestStack(const AnsiString &Folder);
    // Loads every slice and checks that each is 8-bit and of slice 0's size; otherwise shows
    // Caller + " - slice ..." and answers false.
    bool CheckSlicesUniform(const AnsiString &Caller);

    // Reads a TIFF page for one of this stack's slices. During LoadAllBitmaps the file stays
    // open between slices, so the pages of a multi-page file are read in one pass, from the very
    // file that was measured. A page of more than MaxPixels (when not negative: what was measured)
    // is refused; PagePixels, when given, receives what the page declares. A page whose Place was
    // measured is reached there (see TiffPageReader::Read).
    bool ReadTiffPage(const AnsiString &FileName, TFakeBitmap *Bitmap, int Page, std::int64_t MaxPixels = -1,
                      std::int64_t *PagePixels = nullptr, const TiffPagePlace &Place = {});
    // Measures the pages of a TIFF file through the reader that reads them (see ReadTiffPage):
    // while SliceBytes measures, no further than the last page a slice of this stack reads.
    void MeasureTiffPages(const AnsiString &FileName, TiffPageSizes &Pages);

    std::vector<std::unique_ptr<StackSlice>> Slices;
    int OriginX = 0;
    int OriginY = 0;
    float OriginZ = 0;
    StackLoadCallback Callback;

private:
    // Width and height of slice 0, loading it when needed; 0 x 0 when it cannot be loaded.
    void FirstSliceSize(int &Width, int &Height);
    // Whether all slices fit StackMemoryBudget() (SliceBytes); says so when they do not.
    bool WithinMemoryBudget();
    template <class Measure> StackSlice *BestFocus(float Z, float Range, Measure measure);
    std::atomic<bool> Deferred{false}; // read by the tracing worker's loads

    friend class StackSlice;
    // While LoadAllBitmaps reads a slice it does not report, the slice does not report either.
    std::atomic<bool> QuietLoads{false};
    // The last page a slice reads, while SliceBytes measures; -1 otherwise.
    std::atomic<std::int64_t> LastPageMeasured{-1};
    std::mutex TiffLock;
    TiffPageReader TiffReader;
    int BatchLoads = 0; // guarded by TiffLock: LoadAllBitmaps passes running
};

// While one lives, a slice that this thread cannot be given the memory to read (see
// StackSlice::LoadImage) is noted in it instead of said at once, outside a loading pass of its
// stack: an operation that copies stacks into memory stops at such a slice, or at a slice of its
// copy that cannot be allocated, and says with the slice what became of the operation. A watch
// destroyed with a note it did not report hands it to the watch it is nested in, or says it.
class UnallocatedSlices
{
public:
    UnallocatedSlices();
    ~UnallocatedSlices();
    UnallocatedSlices(const UnallocatedSlices &) = delete;
    UnallocatedSlices &operator=(const UnallocatedSlices &) = delete;

    bool Any() const { return !Said.empty(); }
    // Notes that slice Index (from 0) of the copy What ("The halved stack") could not be given
    // Bytes.
    void NoteCopy(const AnsiString &What, int Index, std::int64_t Bytes);
    // Says what was noted and so Consequence ("the stack was not halved"); nested in another
    // watch, hands the note to that one instead, to say in its words.
    void Report(const AnsiString &Consequence);
    // Whether the innermost watch of this thread holds a note.
    static bool AnyOnThisThread();

private:
    friend class StackSlice;
    // The first note is kept: the operation stops there. Text has no full stop.
    void Note(const AnsiString &Text);

    UnallocatedSlices *Outer;
    AnsiString Said;
};

// What a slice of an image file named FileName holds beside its pixels, whether or not they are
// loaded: its record, its file's name, its hold count and the list's pointer to it, and its
// image's record once loaded, each with the allocator's own bytes.
std::int64_t SliceRecordBytes(const AnsiString &FileName);
// The records of the slices of a stack always have this much room, under a smaller budget too:
// those of a few thousand slices are the program's own small work, as its other tables are.
constexpr std::int64_t MinRecordRoom = std::int64_t(1) << 20;

// The bytes of decoded slice images all stacks hold now, and the most held since the last reset.
std::int64_t SliceMemoryHeld();
std::int64_t SliceMemoryPeak();
void ResetSliceMemoryPeak();
// Releases slices of stacks read on first use, least recently used first, until the slices
// held fit StackMemoryBudget(); never Keep nor a held slice. Only the GUI thread (the program's
// first) releases, since its code uses the images it reads without holds: called on another
// thread (the tracing worker's loads), this frees nothing and asks the GUI thread, through a
// queued call on the application object, to release as soon as it is back in its event loop.
void ReleaseSlicesBeyondBudget(const StackSlice *Keep = nullptr);

// The turn that Sequence spells: starting from the identity, each "X", "Y" or "Z" (any case)
// applies one more quarter turn about that axis after those before it; other characters are
// ignored.
IntMatrix3 CompositeRotation(const AnsiString &Sequence);
