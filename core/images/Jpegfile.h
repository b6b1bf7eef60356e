#pragma once
// JPEG decoding through libjpeg-turbo with every complaint of the decoder taken as an error: a
// damaged scan is refused instead of loading as a picture with garbage in it.
#include "core/images/Boundedfile.h"
#include "platform/Graphics.h"

#include <QSize>

#include <cstdint>
#include <functional>
#include <string>

class TFakeBitmap;

// What a JPEG file may hold beside its picture's scans (headers, tables, comments, application
// data) and still be read.
constexpr std::int64_t JpegMetadataBytes = std::int64_t(16) << 20;

// The most scans a JPEG file may hold. Encoders write a few dozen at most; each scan of a
// progressive file is a pass over the whole picture, so a file of hundreds would take minutes.
constexpr int MaxJpegScans = 100;

// What decoding may always take beside the picture, whatever the memory budget: the rows of
// samples libjpeg works through, which grow with the width alone.
constexpr std::int64_t MinJpegDecodeRoom = std::int64_t(16) << 20;

// Told how far a decode has come (Done from 0 to 1, between scans and rows); answers true to stop
// it there.
using DecodeProgress = std::function<bool(float Done)>;

// The sides the frame header of the JPEG file open as Fd declares (FileSize bytes, whose first
// bytes Head were read once), read through the decoder: the segments it does not examine are
// passed over on the file, neither kept nor read, so a measure takes a small constant of memory
// and little time whatever the file holds; of those it examines, at most JpegMetadataBytes.
// False when no frame header is found.
bool MeasureJpeg(int Fd, std::int64_t FileSize, const std::string &Head, QSize &Sides);

// Decodes the JPEG file open as Fd (FileSize bytes, whose first bytes Head were read once) row by
// row straight into Image, in Format: pf8bit (a slice: colour becomes the unweighted mean of blue,
// green and red) or pf24bit (blue, green, red). Read as a stream, none of it beyond what a
// picture of MeasuredPixels (when not negative, else MaxImagePixels()) can need:
// JpegMetadataBytes beside 64 bytes a pixel, and nothing beyond the end-of-image marker but one
// buffer of read-ahead. The frame is checked before anything of the picture is allocated:
// Declared receives its sides; more than MeasuredPixels (when not negative) answers Grown.
// Refused (Failed, Reason set): a stream the decoder has to warn about (corrupt, missing or cut
// data), a picture of more than MaxImagePixels() pixels, a Huffman-coded frame whose sides its
// bytes are far too few to hold (every 8 x 8 block costs at least one bit), a file of more than
// MaxJpegScans scans, and one whose decoding takes more beside the picture (a progressive or
// multi-scan file keeps every coefficient of the picture, 128 bytes a block) than
// StackMemoryBudget() or MinJpegDecodeRoom, the larger. Progress, when given, is told how far the
// decode has come between scans and rows (never less than it was told before): when it answers
// true the decode stops there
// (Cancelled, Reason empty). Image is left empty unless Decoded. Reason then ends the message
// that names the file, empty when a picture that could not be allocated was noted
// (NoteAllocationFailure).
ImageResult ReadJpeg(int Fd, std::int64_t FileSize, const std::string &Head, std::int64_t MeasuredPixels,
                     TPixelFormat Format, TFakeBitmap &Image, std::string &Reason, QSize &Declared,
                     const DecodeProgress &Progress = {});
