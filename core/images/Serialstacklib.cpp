#include "core/images/Serialstacklib.h"
#include "core/images/Bmpfile.h"
#include "core/images/Filelib.h"
#include "core/images/Jpegfile.h"
#include "platform/Exceptions.h"
#include "platform/Messages.h"
#include "platform/RegularFile.h"
#include "platform/SafeSave.h"
#include "platform/ScopeGuard.h"
#include "platform/System.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFileDevice>
#include <QImage>

#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace
{
const char *NoFilename = "No Filename Defined";
const char *EndLine = "#-------------------";

bool IsBmpOrJpeg(const AnsiString &ext)
{
    return ext == ".JPG" || ext == ".JPEG" || ext == ".BMP";
}

bool IsTiff(const AnsiString &ext)
{
    return ext == ".TIF" || ext == ".TIFF";
}

// Opens the file to prove it readable; only a regular file is opened at all. Otherwise Reason
// and Failure say why.
bool IsReadable(const AnsiString &fileName, AnsiString &reason, OpenFailure &failure)
{
    std::int64_t size = 0;
    const int fd = OpenRegularFile(fileName, size, reason, &failure);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The next name of a numbered series: "0099" -> "0100", "999" -> "1000". Works on the digits
// themselves, so no run of digits is too long to count on.
std::string NextNumber(std::string digits)
{
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

// Float to int without the undefined behaviour of an out-of-range conversion.
int TruncToInt(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483520.0f)
        return INT_MAX;
    if (v <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(v);
}

} // namespace

namespace
{
// "Slices 2, 5 and 24 to 61 of big.tif could not be read: this machine could not give the 61.0 MB
// each needs." Slices (counted from 0, sorted, none repeated) are named counting from 1, as a user
// counts them; the stack by its file, or by its first file when its slices come from several.
// End closes the sentence.
std::string UnallocatedMessage(const SerialStack *stack, const AnsiString &fileName,
                               const std::vector<int> &slices, std::int64_t smallest, std::int64_t largest,
                               const char *end = ".")
{
    if (!stack || stack->Slices.empty() || slices.empty() || slices.front() < 0)
        return fileName + " could not be read: this machine could not give the " + SizeText(largest) +
               " it needs" + end;
    const AnsiString &first = stack->Slices.front()->FileName;
    const bool oneFile = std::all_of(stack->Slices.begin(), stack->Slices.end(),
                                     [&](const auto &slice) { return slice->FileName == first; });
    const std::string name = oneFile ? first : "the stack starting with " + first;
    if (slices.size() == 1)
        return "Slice " + IntToStr(slices.front() + 1) + " of " + name +
               " could not be read: this machine could not give the " + SizeText(largest) + " it needs" + end;
    std::vector<std::string> runs;
    for (size_t i = 0; i < slices.size();) {
        size_t j = i;
        while (j + 1 < slices.size() && slices[j + 1] == slices[j] + 1)
            ++j;
        runs.push_back(j == i ? IntToStr(slices[i] + 1)
                              : IntToStr(slices[i] + 1) + " to " + IntToStr(slices[j] + 1));
        i = j + 1;
    }
    std::string list = runs.front();
    for (size_t i = 1; i < runs.size(); ++i)
        list += (i + 1 == runs.size() ? " and " : ", ") + runs[i];
    const std::string need = smallest == largest ? "the " + SizeText(largest) : "up to " + SizeText(largest);
    return "Slices " + list + " of " + name + " could not be read: this machine could not give " + need +
           " each needs" + end;
}

thread_local UnallocatedSlices *currentWatch = nullptr;

// The loading pass of a stack running on this thread (LoadAllBitmaps, or LoadSlice for one
// slice): a slice of it that takes long to decode says how far it has come through the pass's
// report, at most every 100 ms, and stops at the pass's cancel. Other reads on first use, outside
// a pass, cannot be cancelled.
class LoadingPass
{
public:
    LoadingPass(const SerialStack *Stack, size_t Count, bool *Cancel, const StackLoadCallback &Report)
        : Stack(Stack), Count(Count), Cancel(Cancel), Callback(Report), Outer(current)
    {
        current = this;
    }
    ~LoadingPass() { current = Outer; }
    LoadingPass(const LoadingPass &) = delete;
    LoadingPass &operator=(const LoadingPass &) = delete;

    // Slice Index is read next.
    void Start(size_t Index)
    {
        this->Index = Index;
        Reported = platform::GetTickCount();
    }
    // The report of Slice's decode, empty outside a pass of its stack.
    static DecodeProgress DecodeReport(const StackSlice *Slice)
    {
        LoadingPass *pass = current;
        if (!pass || !Slice->Owner || pass->Stack != Slice->Owner || !pass->Callback.Assigned())
            return {};
        return [pass, Slice](float done) { return pass->Report(*Slice, done); };
    }

private:
    bool Report(const StackSlice &Slice, float Done)
    {
        const std::uint64_t now = platform::GetTickCount();
        if (now - Reported <= 100)
            return false;
        Reported = now;
        // With the file's name: a report without text stands for the start of a slice.
        Callback("Loading " + ExtractFileName(Slice.FileName),
                 (static_cast<float>(Index) + Done) / static_cast<float>(Count), Cancel);
        return *Cancel;
    }

    const SerialStack *Stack;
    size_t Count;
    bool *Cancel;
    const StackLoadCallback &Callback;
    LoadingPass *Outer;
    size_t Index = 0;
    std::uint64_t Reported = 0;
    static thread_local LoadingPass *current;
};

thread_local LoadingPass *LoadingPass::current = nullptr;

class MessageBatch;
thread_local MessageBatch *currentBatch = nullptr;

// Holds the messages of the calling thread for one loading pass of Stack: the first failure's
// message is shown at the end with a count for the others, and the slices whose images could not
// be allocated are named together, so a stack of damaged pages gives one message.
class MessageBatch final : public platform::MessageService
{
public:
    explicit MessageBatch(const SerialStack *Stack)
        : Stack(Stack), Outer(platform::Messages()), Before(platform::SetThreadMessageService(this)),
          OuterBatch(currentBatch)
    {
        currentBatch = this;
    }
    ~MessageBatch() override
    {
        if (!Released) {
            try {
                Release();
            } catch (...) {
            }
        }
    }
    MessageBatch(const MessageBatch &) = delete;
    MessageBatch &operator=(const MessageBatch &) = delete;

    void ShowMessage(const std::string &text) override
    {
        if (First.empty())
            First = text;
    }
    int MessageDlg(const std::string &text, TMsgDlgType type, unsigned buttons) override
    {
        return Outer.MessageDlg(text, type, buttons);
    }
    // A slice could not be read (whether or not it said why).
    void Failed() { ++Failures; }
    // Takes the note that slice Index of Stack could not be allocated Bytes, when a pass of that
    // stack runs on this thread.
    static bool NoteUnallocated(const SerialStack *Stack, int Index, std::int64_t Bytes)
    {
        MessageBatch *batch = currentBatch;
        if (!batch || !Stack || batch->Stack != Stack || Index < 0)
            return false;
        batch->Unallocated.push_back(Index);
        batch->Smallest = batch->Unallocated.size() == 1 ? Bytes : std::min(batch->Smallest, Bytes);
        batch->Largest = std::max(batch->Largest, Bytes);
        return true;
    }
    void Release()
    {
        Released = true;
        platform::SetThreadMessageService(Before);
        currentBatch = OuterBatch;
        // Of the slices that failed, those not allocated are named apart.
        const int others = Failures - static_cast<int>(Unallocated.size());
        std::string text = others > 1 && !First.empty()
                               ? First + "\n\n" + IntToStr(others - 1) + " more slices could not be read."
                               : First;
        if (!Unallocated.empty()) {
            std::sort(Unallocated.begin(), Unallocated.end());
            Unallocated.erase(std::unique(Unallocated.begin(), Unallocated.end()), Unallocated.end());
            text += (text.empty() ? "" : "\n\n") +
                    UnallocatedMessage(Stack, AnsiString(), Unallocated, Smallest, Largest);
        }
        if (!text.empty())
            Outer.ShowMessage(text);
    }

private:
    const SerialStack *Stack;
    platform::MessageService &Outer;
    platform::MessageService *Before;
    MessageBatch *OuterBatch;
    std::string First;
    int Failures = 0;
    std::vector<int> Unallocated;
    std::int64_t Smallest = 0, Largest = 0;
    bool Released = false;
};

} // namespace

UnallocatedSlices::UnallocatedSlices() : Outer(currentWatch)
{
    currentWatch = this;
}

UnallocatedSlices::~UnallocatedSlices()
{
    currentWatch = Outer;
    try {
        Report(AnsiString());
    } catch (...) {
    }
}

void UnallocatedSlices::Note(const AnsiString &Text)
{
    if (Said.empty())
        Said = Text;
}

void UnallocatedSlices::NoteCopy(const AnsiString &What, int Index, std::int64_t Bytes)
{
    Note(What + " could not be made: this machine could not give the " + SizeText(Bytes) + " its slice " +
         IntToStr(Index + 1) + " needs");
}

void UnallocatedSlices::Report(const AnsiString &Consequence)
{
    if (Said.empty())
        return;
    const AnsiString said = std::exchange(Said, AnsiString());
    if (Outer)
        Outer->Note(said);
    else
        ShowMessage(said + (Consequence.empty() ? AnsiString(".") : ", so " + Consequence + "."));
}

bool UnallocatedSlices::AnyOnThisThread()
{
    return currentWatch && currentWatch->Any();
}

namespace
{
// The slices of stacks read on first use that hold an image, and what all slices hold. Lock
// order: this list's lock before a slice's LoadLock.
struct SliceResidency {
    std::mutex Lock;
    std::vector<StackSlice *> Releasable;
    std::atomic<std::int64_t> Held{0};
    std::atomic<std::int64_t> Peak{0};
    std::atomic<std::uint64_t> Clock{0};
    std::atomic<bool> ReleaseAsked{false}; // a release is due on the releasing thread
};

SliceResidency &Residency()
{
    static SliceResidency *residency = new SliceResidency; // outlives every static stack
    return *residency;
}

// The thread that releases slices: the program's first, where the GUI runs. Its code uses the
// images it reads without holds, so no other thread may free one.
const std::thread::id releasingThread = std::this_thread::get_id();

// Asks the releasing thread to release beyond the budget: one queued call stands for any number
// of loads until that thread has released. Without an event loop, its next load or draw does.
void AskReleasingThread()
{
    if (Residency().ReleaseAsked.exchange(true))
        return;
    const auto release = [] { ReleaseSlicesBeyondBudget(); };
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, release, Qt::QueuedConnection);
}
} // namespace

std::int64_t SliceMemoryHeld()
{
    return Residency().Held.load();
}

std::int64_t SliceMemoryPeak()
{
    return Residency().Peak.load();
}

void ResetSliceMemoryPeak()
{
    Residency().Peak.store(Residency().Held.load());
}

SliceHold::SliceHold(StackSlice *Slice)
{
    if (!Slice)
        return;
    // Under the slice's lock, so that a release deciding on this slice has finished or sees it.
    std::lock_guard<std::mutex> lock(Slice->LoadLock);
    Count = Slice->Holds;
    Count->fetch_add(1);
}

SliceHold &SliceHold::operator=(SliceHold &&Other) noexcept
{
    if (this != &Other) {
        Reset();
        Count = std::move(Other.Count);
    }
    return *this;
}

void SliceHold::Reset()
{
    if (Count)
        Count->fetch_sub(1);
    Count.reset();
}

void ReleaseSlicesBeyondBudget(const StackSlice *Keep)
{
    if (std::this_thread::get_id() != releasingThread) {
        AskReleasingThread();
        return;
    }
    SliceResidency &r = Residency();
    r.ReleaseAsked.store(false);
    const std::int64_t budget = StackMemoryBudget();
    std::lock_guard<std::mutex> lock(r.Lock);
    std::vector<StackSlice *> skipped; // held, or busy being read by another thread
    while (r.Held.load() > budget) {
        StackSlice *oldest = nullptr;
        for (StackSlice *slice : r.Releasable)
            if (slice != Keep && slice->Holds->load() == 0 &&
                std::find(skipped.begin(), skipped.end(), slice) == skipped.end() &&
                (!oldest || slice->LastUse.load() < oldest->LastUse.load()))
                oldest = slice;
        if (!oldest)
            break;
        std::unique_lock<std::mutex> slice(oldest->LoadLock, std::try_to_lock);
        if (!slice.owns_lock() || oldest->Holds->load() != 0) {
            skipped.push_back(oldest);
            continue;
        }
        oldest->Loaded.store(false, std::memory_order_release);
        oldest->Image.reset();
        oldest->SetHeld(0);
        oldest->Listed = false;
        r.Releasable.erase(std::find(r.Releasable.begin(), r.Releasable.end(), oldest));
    }
}

// ---------------------------------------------------------------- StackSlice

StackSlice::StackSlice(SerialStack *aOwner)
{
    Reset();
    Owner = aOwner;
}

StackSlice::~StackSlice()
{
    Unlist();
    SetHeld(0);
}

void StackSlice::SetHeld(std::int64_t Bytes)
{
    SliceResidency &r = Residency();
    const std::int64_t change = Bytes - Held.exchange(Bytes);
    const std::int64_t held = r.Held.fetch_add(change) + change;
    std::int64_t peak = r.Peak.load();
    while (held > peak && !r.Peak.compare_exchange_weak(peak, held)) {
    }
}

void StackSlice::Unlist()
{
    SliceResidency &r = Residency();
    std::lock_guard<std::mutex> lock(r.Lock);
    if (!Listed)
        return;
    Listed = false;
    r.Releasable.erase(std::find(r.Releasable.begin(), r.Releasable.end(), this));
}

void StackSlice::Reset()
{
    Unlist();
    XOffset = 0;
    YOffset = 0;
    Z = 0;
    FileName = NoFilename;
    Loaded.store(false);
    MeasuredOffset.store(0); // first: the old file's place and sides never stand beside a new measure
    MeasuredWidthHeight.store(0);
    Measured.store(-1);
    MultiPage = false;
    Page = 0;
    Image.reset();
    SetHeld(0);
    Owner = nullptr;
}

void StackSlice::SetFile(const AnsiString &aFileName, bool aMultiPage, int aPage)
{
    FileName = aFileName;
    MultiPage = aMultiPage;
    Page = aPage;
    MeasuredOffset.store(0);
    MeasuredWidthHeight.store(0);
    Measured.store(-1);
}

float StackSlice::GetGlobalX() const
{
    return static_cast<float>((Owner ? Owner->OriginX : 0) + static_cast<std::int64_t>(XOffset));
}

float StackSlice::GetGlobalY() const
{
    return static_cast<float>((Owner ? Owner->OriginY : 0) + static_cast<std::int64_t>(YOffset));
}

float StackSlice::GetGlobalZ() const
{
    return (Owner ? Owner->OriginZ : 0.0f) + Z;
}

namespace
{
std::int64_t BytesOf(const TFakeBitmap *image)
{
    return image ? std::int64_t(image->RowBytes) * image->Height : 0;
}
} // namespace

void StackSlice::SetImage(std::unique_ptr<TFakeBitmap> NewImage)
{
    // An image made in memory cannot be read again from the file: it is never released.
    Unlist();
    std::lock_guard<std::mutex> lock(LoadLock);
    Image = std::move(NewImage);
    SetHeld(BytesOf(Image.get()));
    Loaded.store(Image != nullptr, std::memory_order_release);
}

void StackSlice::UnloadImage()
{
    Unlist();
    std::lock_guard<std::mutex> lock(LoadLock);
    Loaded.store(false, std::memory_order_release);
    Image.reset();
    SetHeld(0);
}

bool StackSlice::LoadImage()
{
    SliceResidency &r = Residency();
    LastUse.store(++r.Clock);
    if (IsLoaded())
        return true;
    bool loaded = false;
    std::int64_t unallocated = 0; // the pixels of an image that could not be allocated
    {
        std::lock_guard<std::mutex> lock(LoadLock);
        if (Loaded.load(std::memory_order_acquire))
            return true; // another thread finished it while this one waited
        std::unique_ptr<TFakeBitmap> image;
        std::int64_t pixels = 0;
        ReportLoading(); // outside the catch below: what the caller's report throws is its own
        const AllocationFailures failures;
        // An image that could not be allocated is left empty: never published as this slice's.
        try {
            loaded = ReadImage(image, pixels) && !failures.Any();
        } catch (const std::bad_alloc &) {
            // Memory for the reading itself, beside the picture's: the same to the user.
            NoteAllocationFailure();
            image.reset();
        }
        if (loaded) {
            Image = std::move(image);
            SetHeld(BytesOf(Image.get()));
            Loaded.store(true, std::memory_order_release);
        } else if (failures.Any()) {
            unallocated = pixels > 0 ? pixels : std::max<std::int64_t>(Measured.load(), 1);
        }
    }
    if (unallocated > 0)
        ReportUnallocated(unallocated);
    // A slice of a stack beyond the budget can be read again: it may be released later, and
    // makes room for itself now. A failed read makes room too, so that a run of failures does
    // not leave what earlier reads held beyond the budget.
    if (Owner && Owner->LoadDeferred()) {
        if (loaded) {
            std::lock_guard<std::mutex> lock(r.Lock);
            if (!Listed) {
                Listed = true;
                r.Releasable.push_back(this);
            }
        }
        ReleaseSlicesBeyondBudget(this);
    }
    return loaded;
}

void StackSlice::ReportUnallocated(std::int64_t Pixels) const
{
    int index = -1;
    if (Owner)
        for (size_t i = 0; i < Owner->Slices.size(); ++i)
            if (Owner->Slices[i].get() == this)
                index = static_cast<int>(i);
    // Slice images are 8-bit: a byte a pixel.
    if (MessageBatch::NoteUnallocated(Owner, index, Pixels))
        return;
    if (currentWatch)
        currentWatch->Note(UnallocatedMessage(Owner, FileName, {index}, Pixels, Pixels, ""));
    else
        ShowMessage(UnallocatedMessage(Owner, FileName, {index}, Pixels, Pixels));
}

bool StackSlice::CanOpenFile(AnsiString &Reason, bool &NotAFile) const
{
    NotAFile = false;
    const AnsiString ext = UpperCase(ExtractFileExt(FileName));
    if (!IsBmpOrJpeg(ext) && !IsTiff(ext))
        return true;
    std::int64_t size = 0;
    OpenFailure failure = OpenFailure::None;
    const int fd = OpenRegularFile(FileName, size, Reason, &failure);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    NotAFile = failure == OpenFailure::NotAFile;
    return false;
}

namespace
{
// The sides a BMP or JPEG file's header declares, through the reader that decodes it.
bool MeasureBmpOrJpeg(const AnsiString &fileName, bool jpeg, QSize &sides)
{
    std::int64_t size = 0;
    AnsiString reason;
    const int fd = OpenRegularFile(fileName, size, reason);
    if (fd < 0)
        return false;
    std::string head;
    const bool measured = AppendFromFile(fd, std::min(size, ImageHeadBytes), head, reason) &&
                          (jpeg ? MeasureJpeg(fd, size, head, sides) : MeasureBmp(fd, size, head, sides));
    ::close(fd);
    return measured;
}
} // namespace

std::int64_t StackSlice::ImageBytes(std::map<AnsiString, TiffPageSizes> &Pages, std::int64_t *Width,
                                    std::int64_t *Height, std::uint64_t *Offset) const
{
    std::int64_t w = 0, h = 0;
    std::uint64_t offset = 0;
    if (const TFakeBitmap *image = GetImage()) {
        w = image->Width;
        h = image->Height;
    } else if (const AnsiString ext = UpperCase(ExtractFileExt(FileName)); IsTiff(ext)) {
        auto walked = Pages.find(FileName);
        if (walked == Pages.end()) {
            TiffPageSizes sizes;
            if (Owner)
                Owner->MeasureTiffPages(FileName, sizes);
            else {
                AnsiString reason;
                WalkTiffPages(FileName, sizes, reason);
            }
            walked = Pages.emplace(FileName, std::move(sizes)).first;
        }
        const size_t page = static_cast<size_t>(std::max(Page, 0));
        if (page < walked->second.Sides.size()) {
            std::tie(w, h) = walked->second.Sides[page];
            offset = walked->second.Offsets[page];
        }
    } else if (IsBmpOrJpeg(ext)) {
        QSize sides;
        if (MeasureBmpOrJpeg(FileName, ext != ".BMP", sides))
            w = sides.width(), h = sides.height();
    }
    if (w <= 0 || h <= 0)
        w = h = 0;
    if (Width)
        *Width = w;
    if (Height)
        *Height = h;
    if (Offset)
        *Offset = w > 0 ? offset : 0;
    // Both sides are below 2^32, so their product fits 64 unsigned bits.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(std::uint64_t(w) * std::uint64_t(h), INT64_MAX));
}

bool StackSlice::MeasuredSides(std::int64_t &Width, std::int64_t &Height) const
{
    const std::uint64_t sides = MeasuredWidthHeight.load();
    Width = std::int64_t(sides >> 32);
    Height = std::int64_t(sides & 0xFFFFFFFFu);
    return sides != 0;
}

void StackSlice::ReportLoading()
{
    if (!Owner || !Owner->Callback.Assigned() || Owner->QuietLoads.load())
        return;
    const AnsiString ext = UpperCase(ExtractFileExt(FileName));
    if (IsTiff(ext) && Page >= 0)
        Owner->Callback("Loading image " + IntToStr(Page) + " from " + ExtractFileName(FileName), -1,
                        nullptr);
    else if (IsBmpOrJpeg(ext) || IsTiff(ext))
        Owner->Callback("Loading " + ExtractFileName(FileName), -1, nullptr);
}

bool StackSlice::ReadImage(std::unique_ptr<TFakeBitmap> &result, std::int64_t &Pixels)
{
    Pixels = 0;
    result = std::make_unique<TFakeBitmap>(); // empty and 8-bit
    const AnsiString ext = UpperCase(ExtractFileExt(FileName));
    if (IsBmpOrJpeg(ext)) {
        if (!ReadBmpOrJpeg(result.get(), ext != ".BMP", Pixels)) {
            result.reset();
            return false;
        }
    } else if (IsTiff(ext)) {
        // Straight into 8-bit grey: the page is never held in its own format beside the slice.
        TFakeBitmap page;
        // The place before the sides: it is stored after them.
        const std::uint64_t offset = MeasuredOffset.load();
        std::int64_t width = 0, height = 0;
        const TiffPagePlace place = offset != 0 && MeasuredSides(width, height)
                                        ? TiffPagePlace{offset, std::uint32_t(width), std::uint32_t(height)}
                                        : TiffPagePlace{};
        TiffPageReader reader;
        bool ok = Owner ? Owner->ReadTiffPage(FileName, &page, Page, Measured.load(), &Pixels, place)
                        : reader.Read(FileName, &page, Page, -1, true);
        if (!ok) {
            result.reset();
            return false;
        }
        if (page.Format == pf8bit)
            page.MoveDataTo(result.get()); // already what the slice holds: no copy
        else
            result->AssignKeepFormat(&page);
    }
    return true;
}

bool StackSlice::ReadBmpOrJpeg(TFakeBitmap *Target, bool Jpeg, std::int64_t &Pixels)
{
    const std::string name = "bool StackSlice::LoadImage()";
    const std::string failure = name + " - could not read the image file " + FileName;
    const std::int64_t measured = Measured.load();
    std::int64_t fileSize = 0;
    AnsiString why;
    const int fd = OpenRegularFile(FileName, fileSize, why);
    if (fd < 0) {
        // A file that held no picture when the stack was measured (or that was never measured)
        // is no news: a project names such slices itself. One whose picture was measured and that
        // has gone since, or is no regular file now, is.
        if (measured > 0)
            ShowMessage(failure + ": " + why + ".");
        return false;
    }
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    // The headers (and a bitmap's palette) are read once: they are checked here and decoded from
    // this copy. Nothing of a file is read beyond what its image can need.
    std::string head;
    if (!AppendFromFile(fd, std::min(fileSize, ImageHeadBytes), head, why)) {
        ShowMessage(failure + ": " + why + ".");
        return false;
    }
    const QByteArray header = QByteArray::fromRawData(head.data(), qsizetype(head.size()));
    const int depth = Jpeg ? 0 : BmpBitDepth(header);
    if (!Jpeg && depth == 0) {
        ShowMessage(failure + ": it is not a BMP file.");
        return false;
    }
    if (Jpeg && (head.size() < 4 || static_cast<unsigned char>(head[0]) != 0xFF ||
                 static_cast<unsigned char>(head[1]) != 0xD8)) {
        ShowMessage(failure + ": it is not a complete JPEG file.");
        return false;
    }
    if (!Jpeg && depth == 16) {
        ShowMessage("bool __fastcall SerialStack::AddBitmap(AnsiString FileName, StackLoadCallback Callback) "
                    "Error:\n 16 bit BMP files are not supported, please contact developer if you need this "
                    "functionality.   Offer beer.");
        return false;
    }
    if (!Jpeg && depth != 8 && depth != 24 && depth != 32)
        return true; // other depths leave the image empty
    // A slice measured when its stack opened may not declare more pixels now (a file replaced or
    // rewritten since by a larger picture, a series still being written), nor one measured at
    // 0 pixels (damaged then) declare any.
    std::int64_t allowed = measured >= 0 ? measured : -1;
    // A slice read before its stack measured it is measured first, from this very file, so
    // that it too is read no further than its picture can need; a header that cannot be
    // measured has no picture to read.
    if (allowed < 0) {
        QSize sides;
        allowed = 0;
        if (Jpeg ? MeasureJpeg(fd, fileSize, head, sides) : MeasureBmp(fd, fileSize, head, sides)) {
            const std::int64_t width = sides.width(), height = sides.height();
            std::int64_t unmeasured = -1;
            if (Measured.compare_exchange_strong(unmeasured, width * height))
                MeasuredWidthHeight.store(std::uint64_t(width) << 32 | std::uint64_t(height));
            allowed = Measured.load();
        }
    }

    QImage image;
    std::string reason;
    QSize declared;
    const ImageResult result = Jpeg ? ReadJpeg(fd, fileSize, head, allowed, pf8bit, *Target, reason, declared,
                                               LoadingPass::DecodeReport(this))
                                    : ReadBmp(fd, fileSize, head, allowed, image, reason, declared);
    if (declared.isValid())
        Pixels = std::int64_t(declared.width()) * declared.height();
    if (result == ImageResult::Grown) {
        ShowMessage(ChangedSinceMeasured(name + " - " + FileName, declared.width(), declared.height()));
        return false;
    }
    if (result != ImageResult::Decoded) {
        if (!reason.empty())
            ShowMessage(failure + ": " + reason);
        return false;
    }
    if (!Jpeg) // a JPEG is decoded straight into the slice
        Target->AssignKeepFormat(&image);
    return true;
}

// ---------------------------------------------------------------- SerialStack

SerialStack::SerialStack() = default;

SerialStack::~SerialStack() = default;

void SerialStack::DeleteSlices()
{
    Slices.clear();
}

StackSlice *SerialStack::GetSlice(int Index) const
{
    if (Index < 0 || Index >= SliceCount())
        return nullptr;
    return Slices[static_cast<size_t>(Index)].get();
}

TFakeBitmap *SerialStack::GetBitmap(int Index)
{
    StackSlice *slice = GetSlice(Index);
    if (!slice || !slice->LoadImage())
        return nullptr;
    return slice->GetImage();
}

StackSlice *SerialStack::AddEmptySlice()
{
    auto slice = std::make_unique<StackSlice>(this);
    slice->Z = static_cast<float>(Slices.size());
    Slices.push_back(std::move(slice));
    return Slices.back().get();
}

std::int64_t SliceRecordBytes(const AnsiString &FileName)
{
    constexpr std::int64_t Block = 32; // the allocator's own bytes beside a block, rounded up
    constexpr std::int64_t HoldCount = 32;
    return std::int64_t(sizeof(StackSlice)) + 2 * std::int64_t(sizeof(void *)) + HoldCount +
           std::int64_t(FileName.size()) + 1 + std::int64_t(sizeof(TFakeBitmap)) + 5 * Block;
}

int SerialStack::AddSliceFile(const AnsiString &FileName, AnsiString *Refusal)
{
    if (Refusal)
        Refusal->clear();
    // A file that is there but that the opener refuses (a FIFO, a device, a folder), or that
    // libtiff cannot open, answers 0 with the reason; a missing one answers 0 without.
    auto refused = [&](OpenFailure failure, const AnsiString &reason) {
        if (Refusal && failure != OpenFailure::Missing && !reason.empty())
            *Refusal = FileName + ": " + reason;
        return 0;
    };
    const AnsiString ext = UpperCase(ExtractFileExt(FileName));
    if (!IsBmpOrJpeg(ext) && !IsTiff(ext))
        return FileExists(FileName) ? 1 : 0;
    // The slices' records stay whether or not their images are read: counted before they are
    // made, beside those the stack holds already, with one figure for the check and its message.
    const std::int64_t room = std::max(StackMemoryBudget(), MinRecordRoom);
    const std::int64_t record = SliceRecordBytes(FileName);
    const std::int64_t held = std::int64_t(Slices.size()) * record;
    auto beyondRoom = [&](std::int64_t slices) {
        const AnsiString refusal = FileName + ": the stack would hold more than " + IntToStr(slices) +
                                   " slices, whose records alone would take more than the " + SizeText(room) +
                                   " this machine can safely hold at once, so it was not opened";
        if (Refusal)
            *Refusal = refusal;
        else
            ShowMessage(refusal + ".");
        return 0;
    };
    if (held > room - record)
        return beyondRoom(SliceCount());
    if (IsBmpOrJpeg(ext)) {
        AnsiString reason;
        OpenFailure failure = OpenFailure::None;
        if (!IsReadable(FileName, reason, failure))
            return refused(failure, reason);
        AddEmptySlice()->SetFile(FileName, false, -1);
        return 1;
    }
    {
        // The walk stops at the first page beyond the room: what it holds grows with the pages.
        const std::int64_t fit = (room - held) / (record + TiffWalkBytesPerPage);
        TiffPageSizes walked;
        AnsiString reason;
        OpenFailure failure = OpenFailure::None;
        if (!WalkTiffPages(FileName, walked, reason, &failure, fit))
            return refused(failure, reason);
        if (std::int64_t(walked.Sides.size()) > fit)
            return beyondRoom(SliceCount() + fit);
        const int pages = static_cast<int>(std::min<size_t>(walked.Sides.size(), INT_MAX));
        // The pages before the break are kept; one message says what is missing (the pages
        // after it are not there to fail one by one).
        if (!walked.Problem.empty())
            ShowMessage("Warning: the TIFF file " + FileName + " ended early or is damaged: " +
                        (pages == 1 ? AnsiString("only its first page was read")
                                    : "only its first " + IntToStr(pages) + " pages were read") +
                        " (" + walked.Problem + ").");
        if (pages < 2) {
            AddEmptySlice()->SetFile(FileName, false, -1);
            return 1;
        }
        for (int i = 0; i < pages; ++i) {
            StackSlice *slice = AddEmptySlice();
            slice->SetFile(FileName, true, i);
            slice->XOffset = 0;
            slice->YOffset = 0;
            slice->Z = static_cast<float>(i);
        }
        return 2;
    }
}

bool SerialStack::LoadStack(const AnsiString &FileName, bool SingleFile, AnsiString *Refusal)
{
    const std::string name = "bool __fastcall SerialStack::LoadStack(AnsiString FileName)";
    if (Refusal)
        Refusal->clear();
    // A slice file that cannot be opened ends the load with the opener's reason, handed to the
    // caller when it asks for it.
    auto refuse = [&](const AnsiString &refusal) {
        if (Refusal)
            *Refusal = refusal;
        else
            ShowMessage(name + " - " + refusal);
        return false;
    };
    const AnsiString folder = ExtractFilePath(FileName);
    const AnsiString ext = ExtractFileExt(FileName);
    const AnsiString plain = ExtractFileName(FileName);
    const size_t firstDot = plain.find('.');
    const AnsiString base = firstDot == AnsiString::npos ? AnsiString() : plain.substr(0, firstDot);

    size_t digitsStart = base.size();
    while (digitsStart > 0 && std::isdigit(static_cast<unsigned char>(base[digitsStart - 1])))
        --digitsStart;

    AnsiString refusal;
    if (digitsStart == base.size()) {
        if (AddSliceFile(FileName, &refusal) == 0) {
            if (!refusal.empty())
                return refuse(refusal);
            ShowMessage(name +
                        " - If you can see this error, then the world is probably about to end.  Please "
                        "contact developer.");
            return false;
        }
    } else {
        const AnsiString prefix = base.substr(0, digitsStart);
        std::string number = base.substr(digitsStart);
        const size_t before = Slices.size();
        for (;;) {
            const AnsiString file = folder + prefix + number + ext;
            int answer = 0;
            try {
                answer = AddSliceFile(file, &refusal);
            } catch (const std::exception &) {
                ShowMessage(name + " - could not initialise " + file);
                return false;
            }
            // The series ends at the first file that is not there; one that is there but cannot
            // be opened ends the load with the opener's reason.
            if (answer == 0) {
                if (!refusal.empty())
                    return refuse(refusal);
                if (!FileExists(file))
                    break;
                ShowMessage(name + " - load error 2");
                return false;
            }
            number = NextNumber(number);
            if (SingleFile || answer == 2)
                break;
        }
        if (Slices.size() == before) {
            ShowMessage("No images could be loaded (file not exists error?)");
            return false;
        }
    }
    for (size_t i = 0; i < Slices.size(); ++i)
        Slices[i]->Z = static_cast<float>(i);
    return true;
}

bool SerialStack::ReadTiffPage(const AnsiString &FileName, TFakeBitmap *Bitmap, int Page,
                               std::int64_t MaxPixels, std::int64_t *PagePixels, const TiffPagePlace &Place)
{
    std::lock_guard<std::mutex> lock(TiffLock);
    bool ok = TiffReader.Read(FileName, Bitmap, Page, MaxPixels, true, Place); // slices are 8-bit grey
    if (PagePixels)
        *PagePixels = TiffReader.PagePixels();
    if (BatchLoads == 0)
        TiffReader.Close(); // outside a loading pass no file is held open
    return ok;
}

std::int64_t SerialStack::HeldBytes() const
{
    std::int64_t bytes = 0;
    for (const auto &slice : Slices)
        bytes = AddSaturating(bytes, slice->HeldBytes());
    return bytes;
}

void SerialStack::MeasureTiffPages(const AnsiString &FileName, TiffPageSizes &Pages)
{
    std::lock_guard<std::mutex> lock(TiffLock);
    AnsiString reason;
    // Through the reader that decodes the pages: the file measured last stays open for them.
    TiffReader.Measure(FileName, Pages, reason, nullptr, LastPageMeasured.load());
    if (BatchLoads == 0)
        TiffReader.Close();
}

std::int64_t SerialStack::SliceBytes()
{
    std::map<AnsiString, TiffPageSizes> pages;
    std::int64_t bytes = 0;
    // The pages beyond the last a slice reads are not walked (a project may read a few of many).
    std::int64_t lastPage = 0;
    for (const auto &slice : Slices)
        lastPage = std::max<std::int64_t>(lastPage, slice->Page);
    LastPageMeasured.store(lastPage);
    const platform::ScopeGuard measured([this] { LastPageMeasured.store(-1); });
    // Each slice keeps what it was first measured at (when its stack opened): its file may not
    // declare more when decoded. Later measures keep their figures to themselves, so a file
    // that grew since is refused after them as before. The sides go with the first measure only.
    for (const auto &slice : Slices) {
        std::int64_t width = 0, height = 0;
        std::uint64_t offset = 0;
        const std::int64_t measured = slice->ImageBytes(pages, &width, &height, &offset);
        std::int64_t unmeasured = -1;
        if (slice->Measured.compare_exchange_strong(unmeasured, measured)) {
            slice->MeasuredWidthHeight.store(std::uint64_t(width) << 32 | std::uint64_t(height));
            slice->MeasuredOffset.store(offset);
        }
        bytes = AddSaturating(bytes, measured);
    }
    return bytes;
}

std::int64_t SerialStack::MeasuredBytes(bool Halved)
{
    if (std::any_of(Slices.begin(), Slices.end(),
                    [](const auto &slice) { return slice->Measured.load() < 0; }))
        SliceBytes();
    std::int64_t bytes = 0;
    for (const auto &slice : Slices) {
        std::int64_t width = 0, height = 0;
        if (!Halved)
            bytes = AddSaturating(bytes, std::max<std::int64_t>(slice->Measured.load(), 0));
        else if (slice->MeasuredSides(width, height))
            // Halving keeps a side of one pixel; a half side is below 2^31, so the product fits.
            bytes =
                AddSaturating(bytes, (width > 1 ? width / 2 : width) * (height > 1 ? height / 2 : height));
    }
    return bytes;
}

bool SerialStack::WithinMemoryBudget()
{
    const std::int64_t bytes = SliceBytes(), budget = StackMemoryBudget();
    if (bytes <= budget)
        return true;
    const int count = SliceCount();
    ShowMessage(OverBudgetMessage("The stack of " + IntToStr(count) + (count == 1 ? " slice" : " slices"),
                                  false, bytes, budget));
    return false;
}

bool SerialStack::LoadAllBitmaps()
{
    if (Slices.empty())
        return false;
    struct BatchScope {
        SerialStack &stack;
        explicit BatchScope(SerialStack &s) : stack(s)
        {
            std::lock_guard<std::mutex> lock(stack.TiffLock);
            ++stack.BatchLoads;
        }
        ~BatchScope()
        {
            std::lock_guard<std::mutex> lock(stack.TiffLock);
            if (--stack.BatchLoads == 0)
                stack.TiffReader.Close();
        }
    } batch(*this);

    // Beyond a safe share of the machine's memory the slices are read one by one as they are
    // used, so that opening a stack cannot take the machine down. Measured before any is read.
    Deferred.store(!WithinMemoryBudget());
    if (Deferred.load())
        return true;
    MessageBatch messages(this);
    bool cancel = false;
    const size_t count = Slices.size();
    // Each report shows on screen: a stack of a million small pages reports a thousand times,
    // not for the time its reports would take.
    const size_t step = std::max<size_t>(count / 1000, 1);
    const platform::ScopeGuard reporting([this] { QuietLoads.store(false); });
    LoadingPass pass(this, count, &cancel, Callback);
    for (size_t i = 0; i < count && i < Slices.size(); ++i) {
        const bool report = i % step == 0;
        if (Callback.Assigned() && report) {
            Callback("", static_cast<float>(i) / static_cast<float>(count), &cancel);
            if (cancel)
                break;
        }
        QuietLoads.store(!report);
        pass.Start(i);
        if (Slices[i]->LoadImage())
            continue;
        if (cancel) // within the slice's decode: it is read on first use, as those after it
            break;
        messages.Failed();
    }
    messages.Release();
    return true;
}

bool SerialStack::LoadSlice(int Index, const StackLoadCallback &Report, bool &Cancelled)
{
    Cancelled = false;
    StackSlice *slice = GetSlice(Index);
    if (!slice)
        return false;
    bool cancel = false;
    LoadingPass pass(this, 1, &cancel, Report);
    pass.Start(0);
    const bool loaded = slice->LoadImage();
    Cancelled = cancel && !loaded;
    return loaded;
}

int SerialStack::FindNearestSlice(float Z)
{
    const int n = SliceCount();
    if (n == 0)
        return -1;
    if (n == 1)
        return 0;
    auto z = [this](int i) { return Slices[static_cast<size_t>(i)]->Z; };
    const float h = (z(1) - z(0)) * 0.5f;
    const float d = Z - OriginZ;
    if (d + h < z(0) || d - h > z(n - 1))
        return -1;
    // First slice at or beyond d; the nearest is it or the one before. Ties go to the deeper slice.
    int lo = 0, hi = n;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (z(mid) < d)
            lo = mid + 1;
        else
            hi = mid;
    }
    int c;
    if (lo >= n)
        c = n - 1;
    else if (lo == 0)
        c = 0;
    else
        c = std::fabs(z(lo - 1) - d) < std::fabs(z(lo) - d) ? lo - 1 : lo;
    while (c + 1 < n && std::fabs(z(c + 1) - d) == std::fabs(z(c) - d))
        ++c;
    return c;
}

void SerialStack::FirstSliceSize(int &Width, int &Height)
{
    Width = Height = 0;
    const SliceHold hold(Slices.empty() ? nullptr : Slices.front().get());
    TFakeBitmap *first = Slices.empty() ? nullptr : GetBitmap(0);
    if (first) {
        Width = first->Width;
        Height = first->Height;
    }
}

float SerialStack::GetMinX()
{
    return static_cast<float>(OriginX);
}
float SerialStack::GetMinY()
{
    return static_cast<float>(OriginY);
}

float SerialStack::GetMaxX()
{
    int w, h;
    FirstSliceSize(w, h);
    return static_cast<float>(static_cast<std::int64_t>(OriginX) + w);
}

float SerialStack::GetMaxY()
{
    int w, h;
    FirstSliceSize(w, h);
    return static_cast<float>(static_cast<std::int64_t>(OriginY) + h);
}

float SerialStack::GetMinZ()
{
    return Slices.empty() ? OriginZ : OriginZ + Slices.front()->Z;
}

float SerialStack::GetMaxZ()
{
    return Slices.empty() ? OriginZ : OriginZ + Slices.back()->Z;
}

float SerialStack::GetBound(bool Max, int Axis)
{
    switch (Axis) {
    case 0:
        return Max ? GetMaxX() : GetMinX();
    case 1:
        return Max ? GetMaxY() : GetMinY();
    case 2:
        return Max ? GetMaxZ() : GetMinZ();
    default:
        return 0;
    }
}

bool SerialStack::Contains(int X, int Y, float Z)
{
    int w, h;
    FirstSliceSize(w, h);
    const float minX = GetMinX(), minY = GetMinY();
    return minX <= X && X < minX + w && minY <= Y && Y < minY + h && GetMinZ() <= Z && Z <= GetMaxZ();
}

template <class Measure> StackSlice *SerialStack::BestFocus(float Z, float Range, Measure measure)
{
    const int n = SliceCount();
    int from = 0, to = n;
    if (Range >= 0) {
        const float i = static_cast<float>(FindNearestSlice(Z));
        from = std::max(TruncToInt(i - Range), 0);
        to = std::min(TruncToInt(i + Range + 1), n);
    }
    StackSlice *best = nullptr;
    int bestValue = 0;
    for (int i = from; i < to; ++i) {
        const SliceHold hold(Slices[static_cast<size_t>(i)].get()); // a tracing worker measures it
        TFakeBitmap *image = GetBitmap(i);
        if (!image)
            continue;
        int value = measure(Slices[static_cast<size_t>(i)].get(), image);
        if (value > bestValue) {
            bestValue = value;
            best = Slices[static_cast<size_t>(i)].get();
        }
    }
    return best;
}

StackSlice *SerialStack::FindBestFocus(int X, int Y, float Z, float Range, int Size)
{
    return BestFocus(Z, Range, [&](StackSlice *slice, TFakeBitmap *image) {
        int x = TruncToInt(static_cast<float>(X) - slice->GetGlobalX() - static_cast<float>(Size / 2));
        int y = TruncToInt(static_cast<float>(Y) - slice->GetGlobalY() - static_cast<float>(Size / 2));
        return image->FocusMeasure(x, y, Size);
    });
}

StackSlice *SerialStack::FindBestFocusAlong(int X, int Y, float DX, float DY, float Z, float Range, int Size)
{
    return BestFocus(Z, Range, [&](StackSlice *slice, TFakeBitmap *image) {
        int x = TruncToInt(static_cast<float>(X) - slice->GetGlobalX() - static_cast<float>(Size / 2));
        int y = TruncToInt(static_cast<float>(Y) - slice->GetGlobalY() - static_cast<float>(Size / 2));
        return image->FocusMeasureAlong(x, y, Size, DX, DY);
    });
}

bool SerialStack::CopyHalfSize(SerialStack *Source)
{
    if (!Source || Source == this)
        return false;
    DeleteSlices();
    const AnsiString refused = "the stack was not halved";
    // The halves are made in memory and kept there: a source read on first use is halved only
    // when its halves fit, at the sizes its slices may be read at.
    if (Source->LoadDeferred() && !CopyFitsBudget("The halved stack", Source->MeasuredBytes(true), refused))
        return false;
    // The copy stays where its source lies: origin and slice offsets are not halved.
    OriginX = Source->OriginX;
    OriginY = Source->OriginY;
    OriginZ = Source->OriginZ;
    if (Source->Slices.empty())
        return true;
    // A slice this machine cannot give the memory to read, or the memory for its half, stops
    // the halving: the copy does not fit, and a blank in its place would pass for the slice.
    UnallocatedSlices unallocated;
    auto stop = [&] {
        DeleteSlices();
        unallocated.Report(refused);
        return false;
    };
    int firstWidth, firstHeight;
    Source->FirstSliceSize(firstWidth, firstHeight);
    if (unallocated.Any())
        return stop();
    const int count = Source->SliceCount();
    // A long halving (a stack read on first use reads every slice) says how far it is once it
    // has taken a while, and from then on asks at every slice whether it is cancelled: the copy
    // is then let go and the source stays as it was.
    bool reporting = false;
    const std::uint64_t started = platform::GetTickCount();
    auto cancelled = [&](float fraction) {
        if (!Callback.Assigned() || (!reporting && platform::GetTickCount() - started <= 100))
            return false;
        reporting = true;
        bool cancel = false;
        Callback("", fraction, &cancel);
        return cancel;
    };
    for (int i = 0; i < count; ++i) {
        if (cancelled(static_cast<float>(i) / static_cast<float>(count))) {
            DeleteSlices();
            return false;
        }
        StackSlice *from = Source->GetSlice(i);
        TFakeBitmap *image = Source->GetBitmap(i);
        if (unallocated.Any())
            return stop();
        auto half = std::make_unique<TFakeBitmap>();
        const AllocationFailures failures;
        if (image) {
            half->SetSize(0, 0, image->Format);
            image->Halve(half.get());
        } else {
            // A slice that cannot be read becomes a black slice of the stack's size, so the
            // depths of the others stay as they were.
            half->SetSize(TFakeBitmap::HalfSide(firstWidth), TFakeBitmap::HalfSide(firstHeight), pf8bit);
            if (half->Data)
                std::memset(half->Data, 0, static_cast<size_t>(half->RowBytes) * half->Height);
        }
        if (failures.Any()) {
            const int w = TFakeBitmap::HalfSide(image ? image->Width : firstWidth);
            const int h = TFakeBitmap::HalfSide(image ? image->Height : firstHeight);
            unallocated.NoteCopy("The halved stack", i,
                                 std::int64_t(w) * h * (image ? std::max(image->BytesPerPixel, 1) : 1));
            return stop();
        }
        StackSlice *slice = AddEmptySlice();
        slice->SetFile(from->FileName, from->MultiPage, from->Page);
        slice->XOffset = from->XOffset;
        slice->YOffset = from->YOffset;
        slice->Z = from->Z;
        slice->SetImage(std::move(half));
    }
    // A cancel pressed while the last slice was read counts too.
    if (cancelled(1.0f)) {
        DeleteSlices();
        return false;
    }
    return true;
}

std::int64_t SerialStack::GetMemoryUsage()
{
    if (Slices.empty())
        return 0;
    TFakeBitmap *first = GetBitmap(0);
    if (!first)
        return 0;
    return std::int64_t(first->Width) * first->Height * SliceCount() * first->BytesPerPixel;
}

bool SerialStack::SaveAsTiff(const AnsiString &FileName, AnsiString *Reason)
{
    auto fail = [Reason](const AnsiString &why) {
        if (Reason)
            *Reason = why;
        return false;
    };
    if (Slices.empty())
        return fail("the stack has no slices");
    // Every slice is read before the target is touched: the target may be the very file the
    // slices come from. Every page must match slice 0; a slice that cannot be read fails the
    // whole file rather than writing a misleading page.
    int w, h;
    FirstSliceSize(w, h);
    // A stack read on first use may release a slice as the next is read: each page is got again
    // when it is written, and held while it is.
    auto page = [this, w, h](int s, SliceHold &hold) -> TFakeBitmap * {
        hold = SliceHold(GetSlice(s));
        TFakeBitmap *image = GetBitmap(s);
        if (!image || image->Width != w || image->Height != h || image->Format != pf8bit || w <= 0 || h <= 0)
            return nullptr;
        return image;
    };
    const int count = SliceCount();
    for (int s = 0; s < count; ++s) {
        SliceHold hold;
        if (!page(s, hold))
            return fail(GetBitmap(s) ? "slice " + IntToStr(s) + " is not an 8-bit image of slice 0's size"
                                     : "slice " + IntToStr(s) + " cannot be read");
    }
    auto write = [&](QIODevice &out, AnsiString &why) {
        // libtiff writes through its own handle on the safe-save routine's temporary file.
        int fd = ::dup(static_cast<QFileDevice &>(out).handle());
        if (fd < 0) {
            why = std::strerror(errno);
            return false;
        }
        TakeTiffError();
        TIFF *tif = OpenTiffHandle(fd, FileName, "w");
        if (!tif) {
            ::close(fd);
            why = TakeTiffError();
            return false;
        }
        bool ok = true;
        for (int s = 0; ok && s < count; ++s) {
            SliceHold hold;
            TFakeBitmap *image = page(s, hold);
            if (!image) {
                why = "slice " + IntToStr(s) + " cannot be read";
                ok = false;
                break;
            }
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 100.0);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(s),
                         static_cast<std::uint16_t>(count));
            for (int r = 0; ok && r < h; ++r)
                ok = TIFFWriteScanline(tif, image->Row(h - 1 - r), static_cast<std::uint32_t>(r), 0) >= 0;
            ok = ok && TIFFWriteDirectory(tif);
        }
        ok = ok && TIFFFlush(tif);
        TIFFClose(tif); // closes the duplicate handle
        const AnsiString tiffError = TakeTiffError();
        if (why.empty())
            why = tiffError;
        return ok;
    };
    AnsiString why;
    try {
        if (WriteFileAtomically(FileName, write, &why))
            return true;
    } catch (const std::bad_alloc &) {
        why = "there is not enough memory";
    }
    return fail(why.empty() ? AnsiString("the file cannot be written") : why);
}

void SerialStack::SaveToStringList(TStringList *List)
{
    if (!List)
        return;
    // The origin's x and y are integers written through the general float format; widening them
    // to double keeps every int exact.
    List->Add(FloatToStrD(OriginX) + " " + FloatToStrD(OriginY) + " " + FloatToStr(OriginZ));
    for (const auto &slice : Slices) {
        AnsiString line = IntToStr(slice->XOffset);
        line += ' ';
        line += IntToStr(slice->YOffset);
        line += ' ';
        line += FloatToStr(slice->Z);
        line += ' ';
        line += slice->FileName;
        if (slice->MultiPage) {
            line += '#';
            line += IntToStr(slice->Page);
        }
        List->Add(line);
    }
    List->Add(EndLine);
}

int SerialStack::LoadFromStringList(TStringList *List, int FirstLine)
{
    const std::string name = "int SerialStack::LoadFromStringList(TStringList *List, int FirstLine)";
    if (!List)
        throw platform::Exception(name + " - no list to read");
    auto lineAt = [&](int index) -> const AnsiString & {
        if (index < 0 || index >= List->Count())
            throw platform::Exception(name + " - the stack block starting at line " +
                                      IntToStr(FirstLine + 1) + " ends without its closing line \"" +
                                      EndLine + "\"");
        return (*List)[index];
    };

    int line = FirstLine;
    {
        const char *p = lineAt(line++).c_str();
        int x = 0, y = 0;
        float z = 0;
        p = ReadIntToken(p, &x);
        p = ReadIntToken(p, &y);
        ReadFloatToken(p, &z);
        OriginX = x;
        OriginY = y;
        OriginZ = z;
    }
    for (;;) {
        const AnsiString &text = lineAt(line++);
        if (!text.empty() && text[0] == '#')
            break;
        StackSlice *slice = AddEmptySlice();
        const char *p = text.c_str();
        p = ReadIntToken(p, &slice->XOffset);
        p = ReadIntToken(p, &slice->YOffset);
        p = ReadFloatToken(p, &slice->Z);
        AnsiString fileName = p;
        // A page suffix is the last "#" followed by digits only, so a "#" inside a folder or file
        // name stays part of the name.
        const size_t hash = fileName.rfind('#');
        if (hash != AnsiString::npos) {
            AnsiString digits = fileName.substr(hash + 1);
            while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
                digits.pop_back();
            bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            });
            if (allDigits) {
                slice->MultiPage = true;
                slice->Page = StrToInt(digits); // too long a number raises the conversion error
                fileName = fileName.substr(0, hash);
            }
        }
        slice->FileName = fileName;
    }
    return line;
}
