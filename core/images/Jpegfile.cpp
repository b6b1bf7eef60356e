#include "core/images/Jpegfile.h"
#include "core/images/Fakebitmaplib.h"
#include "core/images/Memorybudget.h"
#include "platform/Strings.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <exception>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace
{
struct ErrorManager {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void Fail(j_common_ptr info)
{
    auto *errors = reinterpret_cast<ErrorManager *>(info->err);
    (*info->err->format_message)(info, errors->Message);
    std::longjmp(errors->Jump, 1);
}

// Level -1 is a warning: corrupt or missing data that the decoder would paper over.
void Complain(j_common_ptr info, int level)
{
    if (level < 0)
        Fail(info);
}

void Quiet(j_common_ptr) {}

// Feeds libjpeg from a device in small reads, at most Left bytes in all (those passed over
// included), of which at most ReadLeft are given to the decoder. After a segment passed over,
// reads start small (the next is often another such segment) and grow to the buffer's size.
struct StreamSource {
    jpeg_source_mgr Base;
    QIODevice *Device;
    std::int64_t Left;
    std::int64_t Total;
    std::int64_t ReadLeft;
    std::int64_t NextRead;
    JOCTET Buffer[16384];
};

constexpr std::int64_t FirstRead = 512;

void StartSource(j_decompress_ptr) {}

// Holds nothing that needs destroying: libjpeg may leave it through longjmp (the warning below).
boolean FillSource(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<StreamSource *>(info->src);
    qint64 got = 0;
    if (source->Left > 0 && source->ReadLeft > 0)
        got = source->Device->read(reinterpret_cast<char *>(source->Buffer),
                                   std::min({source->Left, source->ReadLeft, source->NextRead}));
    source->NextRead = std::min<std::int64_t>(source->NextRead * 2, sizeof source->Buffer);
    if (got <= 0) {
        // The stream ends before its end marker: a warning, which Complain makes an error.
        WARNMS(info, JWRN_JPEG_EOF);
        source->Buffer[0] = 0xFF;
        source->Buffer[1] = JPEG_EOI;
        got = 2;
    } else {
        source->Left -= got;
        source->ReadLeft -= got;
    }
    source->Base.next_input_byte = source->Buffer;
    source->Base.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

// Segments the decoder does not keep (comments, application data) are passed over: on a file
// without being read, so that however many there are, they cost no memory and little time.
void SkipSource(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    auto *source = reinterpret_cast<StreamSource *>(info->src);
    jpeg_source_mgr &base = source->Base;
    if (!source->Device->isSequential() && count > static_cast<long>(base.bytes_in_buffer)) {
        const std::int64_t beyond =
            std::min<std::int64_t>(count - static_cast<long>(base.bytes_in_buffer), source->Left);
        source->ReadLeft += std::int64_t(base.bytes_in_buffer); // read, but not given to the decoder
        source->NextRead = FirstRead;
        base.bytes_in_buffer = 0;
        if (source->Device->seek(source->Device->pos() + beyond)) {
            source->Left -= beyond;
            return;
        }
        source->Left = 0; // the next fill says that the stream ends here
        return;
    }
    while (count > static_cast<long>(base.bytes_in_buffer)) {
        count -= static_cast<long>(base.bytes_in_buffer);
        FillSource(info);
    }
    base.next_input_byte += count;
    base.bytes_in_buffer -= static_cast<size_t>(count);
}

void EndSource(j_decompress_ptr) {}

// Tells a decode's progress to its caller and stops the decode where asked; refuses a file of
// more scans than MaxJpegScans as soon as the scan beyond is reached.
struct Monitor {
    jpeg_progress_mgr Base;
    const DecodeProgress *Report;
    std::exception_ptr *Thrown; // what the report threw, to be thrown again once libjpeg is left
    double Done;                // the most reported so far
    bool Stopped;
    bool TooManyScans;
};

[[noreturn]] void Stop(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->Jump, 1);
}

// Returns before any longjmp: what the report throws is kept instead of crossing libjpeg.
bool Ask(Monitor &monitor, float done) noexcept
{
    try {
        return (*monitor.Report)(done);
    } catch (...) {
        *monitor.Thrown = std::current_exception();
        return true;
    }
}

// Called by libjpeg between scans, and between rows as it reads them and as it puts them out.
void Watch(j_common_ptr common)
{
    auto *monitor = reinterpret_cast<Monitor *>(common->progress);
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > MaxJpegScans) {
        monitor->TooManyScans = true;
        Stop(common);
    }
    if (!monitor->Report || !*monitor->Report)
        return;
    const jpeg_progress_mgr &p = monitor->Base;
    const double pass = p.pass_limit > 0 ? std::min(1.0, double(p.pass_counter) / double(p.pass_limit)) : 0.0;
    // libjpeg counts a multi-scan file's work from the scans it expects, and recounts when the
    // file holds more (a progressive grey file does): what is reported never goes back.
    const double done =
        std::max(monitor->Done,
                 p.total_passes > 0 ? std::min(1.0, (p.completed_passes + pass) / p.total_passes) : 0.0);
    monitor->Done = done;
    if (Ask(*monitor, float(done))) {
        monitor->Stopped = true;
        Stop(common);
    }
}

std::int64_t RoundUp(std::int64_t count, std::int64_t step)
{
    return (count + step - 1) / step * step;
}

// What libjpeg takes beside the picture to decode the frame of Info (its header read, its
// output set): every coefficient of the picture, 128 bytes a block, as its coefficient controller
// keeps them when the file holds more than one scan (progressive, or a scan for each component);
// and a few groups of rows of samples for each component, for upsampling and colour conversion,
// with the rows of this reader and libjpeg's tables.
std::int64_t DecoderBytes(const jpeg_decompress_struct &info)
{
    const bool multiScan = info.progressive_mode || info.comps_in_scan < info.num_components;
    const std::int64_t width = RoundUp(info.output_width, DCTSIZE * std::int64_t(info.max_h_samp_factor));
    std::int64_t bytes = std::int64_t(256) << 10; // tables, pools and the reader's own records
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &comp = info.comp_info[c];
        const std::int64_t wide = RoundUp(comp.width_in_blocks, comp.h_samp_factor);
        const std::int64_t high = RoundUp(comp.height_in_blocks, comp.v_samp_factor);
        if (multiScan)
            bytes +=
                wide * high * DCTSIZE2 * std::int64_t(sizeof(JCOEF)) + high * std::int64_t(sizeof(void *));
        // The main controller's row groups with their context, and the upsampled rows.
        bytes += wide * DCTSIZE * comp.v_samp_factor * DCTSIZE * 4 + width * info.max_v_samp_factor * DCTSIZE;
    }
    // The rows this reader converts through: four bytes a pixel, twice.
    return bytes + width * 8;
}

// What a decode is asked for: the header alone (no Image), or the picture in Format.
struct Job {
    std::int64_t MaxPixels = INT64_MAX;
    std::int64_t MeasuredPixels = -1;
    std::int64_t Room = INT64_MAX; // what decoding may take beside the picture
    TPixelFormat Format = pf8bit;
    TFakeBitmap *Image = nullptr;
};

// The part that libjpeg may leave through longjmp: it owns no C++ object, and writes only
// through the references it is given.
ImageResult Decode(jpeg_decompress_struct &info, ErrorManager &errors, StreamSource &source, Monitor &monitor,
                   const Job &job, std::string &reason, QSize &declared)
{
    if (setjmp(errors.Jump)) {
        if (monitor.Stopped)
            return *monitor.Thrown ? ImageResult::Failed : ImageResult::Cancelled;
        if (monitor.TooManyScans) {
            reason = "it is coded in more than " + std::to_string(MaxJpegScans) +
                     " scans, more than JPEG encoders write";
        } else if (errors.Base.msg_code == JERR_OUT_OF_MEMORY) {
            NoteAllocationFailure();
            reason = "there is not enough memory for the image";
        } else if (errors.Base.msg_code == JWRN_JPEG_EOF) {
            reason = "it is not a complete JPEG file";
        } else {
            reason = errors.Message;
        }
        return ImageResult::Failed;
    }
    jpeg_create_decompress(&info);
    source.Base.init_source = StartSource;
    source.Base.fill_input_buffer = FillSource;
    source.Base.skip_input_data = SkipSource;
    source.Base.resync_to_restart = jpeg_resync_to_restart;
    source.Base.term_source = EndSource;
    source.Base.bytes_in_buffer = 0;
    source.Base.next_input_byte = nullptr;
    info.src = &source.Base;
    info.progress = &monitor.Base;
    jpeg_read_header(&info, TRUE);
    const std::int64_t width = info.image_width, height = info.image_height;
    declared =
        QSize(int(std::min<std::int64_t>(width, INT_MAX)), int(std::min<std::int64_t>(height, INT_MAX)));
    if (!job.Image)
        return ImageResult::Decoded;
    if (job.MeasuredPixels >= 0 && width * height > job.MeasuredPixels)
        return ImageResult::Grown;
    if (width * height > job.MaxPixels) {
        reason = "the image of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is too large to load";
        return ImageResult::Failed;
    }
    const std::int64_t bytes = source.Total;
    if (!info.arith_code) {
        // Each block of a component is coded with at least one bit of a Huffman code.
        std::int64_t blocks = 0;
        for (int c = 0; c < info.num_components; ++c)
            blocks = std::max<std::int64_t>(blocks, std::int64_t(info.comp_info[c].width_in_blocks) *
                                                        info.comp_info[c].height_in_blocks);
        if (bytes * 8 < blocks) {
            reason = "the header claims " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels, far more than the file's " + std::to_string(bytes) + " bytes can hold";
            return ImageResult::Failed;
        }
    }
    // Grey goes straight into a slice's rows, colour into a picture's; otherwise each row passes
    // through a row of libjpeg's own, converted as the image's converters convert.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    const bool mean = job.Format == pf8bit && !grey; // blue, green and red to their mean
    info.out_color_space = cmyk ? JCS_CMYK : grey && job.Format == pf8bit ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_calc_output_dimensions(&info);
    const std::int64_t work = DecoderBytes(info);
    if (work > job.Room) {
        const auto [needed, room] = SizeTexts(work, job.Room);
        reason = "decoding it would take " + needed + " beside its picture, more than the " + room +
                 " this machine can safely hold at once";
        return ImageResult::Failed;
    }
    // libjpeg itself refuses to go beyond the measure.
    info.mem->max_memory_to_use = long(work);
    // Before the scans are read: a picture that cannot be allocated costs no decoding.
    job.Image->SetSize(int(info.output_width), int(info.output_height), job.Format);
    if (!job.Image->Data) {
        reason = "there is not enough memory for the image"; // noted by the image
        return ImageResult::Failed;
    }
    jpeg_start_decompress(&info);
    const int columns = int(info.output_width);
    // From libjpeg's own pool, which its destroy call frees on every path.
    JSAMPARRAY rows = cmyk || mean ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info),
                                                               JPOOL_IMAGE, info.output_width * 4, 2)
                                   : nullptr;
    while (info.output_scanline < info.output_height) {
        unsigned char *row = job.Image->Row(int(info.output_scanline));
        JSAMPROW target = rows ? rows[0] : row;
        jpeg_read_scanlines(&info, &target, 1);
        unsigned char *bgr = rows ? rows[0] : row;
        if (cmyk) {
            // Adobe's CMYK files store the inks inverted, as nearly all CMYK JPEGs are.
            bgr = mean ? rows[1] : row;
            for (int x = 0; x < columns; ++x) {
                const unsigned char *p = rows[0] + x * 4;
                bgr[x * 3 + 0] = static_cast<unsigned char>(p[2] * p[3] / 255);
                bgr[x * 3 + 1] = static_cast<unsigned char>(p[1] * p[3] / 255);
                bgr[x * 3 + 2] = static_cast<unsigned char>(p[0] * p[3] / 255);
            }
        }
        if (mean)
            RowConverters::Colour24To8(bgr, row, columns);
    }
    jpeg_finish_decompress(&info);
    return ImageResult::Decoded;
}

ImageResult Run(QIODevice &Source, std::int64_t SourceBytes, std::int64_t ReadBytes, const Job &Job,
                const DecodeProgress *Report, std::string &Reason, QSize &Declared)
{
    Declared = QSize();
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.Base);
    errors.Base.error_exit = Fail;
    errors.Base.emit_message = Complain;
    errors.Base.output_message = Quiet;
    StreamSource source{};
    source.Device = &Source;
    source.Left = source.Total = std::max<std::int64_t>(SourceBytes, 0);
    source.ReadLeft = ReadBytes;
    source.NextRead = FirstRead;
    std::exception_ptr thrown;
    Monitor monitor{};
    monitor.Base.progress_monitor = Watch;
    monitor.Report = Report;
    monitor.Thrown = &thrown;
    const ImageResult result = Decode(info, errors, source, monitor, Job, Reason, Declared);
    jpeg_destroy_decompress(&info);
    if (result != ImageResult::Decoded && Job.Image)
        Job.Image->SetSize(0, 0, Job.Format);
    if (thrown)
        std::rethrow_exception(thrown);
    return result;
}
} // namespace

bool MeasureJpeg(int Fd, std::int64_t FileSize, const std::string &Head, QSize &Sides)
{
    BoundedFile file(Fd, Head, FileSize);
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    std::string reason;
    // The segments before the frame are passed over unread, whatever their length; but no more
    // than the metadata a picture may carry is given to the decoder on the way.
    const ImageResult result = Run(file, FileSize, JpegMetadataBytes, Job{}, nullptr, reason, Sides);
    return result == ImageResult::Decoded && Sides.width() > 0 && Sides.height() > 0;
}

ImageResult ReadJpeg(int Fd, std::int64_t FileSize, const std::string &Head, std::int64_t MeasuredPixels,
                     TPixelFormat Format, TFakeBitmap &Image, std::string &Reason, QSize &Declared,
                     const DecodeProgress &Progress)
{
    // Read as a stream: the picture's end marker ends the reading, and no picture of the
    // measured size needs more than this.
    const std::int64_t pixels = MeasuredPixels >= 0 ? MeasuredPixels : MaxImagePixels();
    const std::int64_t end = std::min(FileSize, AddSaturating(JpegMetadataBytes, pixels * 64));
    BoundedFile file(Fd, Head, end);
    file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    Job job;
    job.MaxPixels = MaxImagePixels();
    job.MeasuredPixels = MeasuredPixels;
    job.Room = std::max(StackMemoryBudget(), MinJpegDecodeRoom);
    job.Format = Format == pf8bit ? pf8bit : pf24bit;
    job.Image = &Image;
    ImageResult result = ImageResult::Failed;
    bool unallocated = false;
    {
        const AllocationFailures failures;
        result = Run(file, end, INT64_MAX, job, Progress ? &Progress : nullptr, Reason, Declared);
        unallocated = failures.Any();
    }
    // The file goes on beyond all that a picture of its measured size can need: it is not read.
    if (result == ImageResult::Failed && end < FileSize && Reason == "it is not a complete JPEG file") {
        const std::string within =
            " does not end within the first " + SizeText(end) + " of the file, all that ";
        Reason = Declared.isValid()
                     ? "its picture of " + std::to_string(Declared.width()) + " x " +
                           std::to_string(Declared.height()) + " pixels" + within + "such a picture can need"
                     : "its header" + within + "a picture of its measured size can need";
    }
    // A picture that could not be allocated is the caller's to say.
    if (result == ImageResult::Failed) {
        if (unallocated && NoteAllocationFailure())
            Reason.clear();
        else
            Reason += ".";
    }
    return result;
}
