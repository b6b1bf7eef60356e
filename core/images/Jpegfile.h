#pragma once
// JPEG decoding through libjpeg-turbo with every complaint of the decoder taken as an error: a
// damaged scan is refused instead of loading as a picture with garbage in it.
#include "core/images/Boundedfile.h"

#include <QIODevice>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>

// What a JPEG file may hold beside its picture's scans (headers, tables, comments, application
// data) and still be read.
constexpr std::int64_t JpegMetadataBytes = std::int64_t(16) << 20;

// Decodes a JPEG stream read from Source's position into a 24-bit picture
// (QImage::Format_BGR888). Read as a stream: never more than SourceBytes bytes, and nothing
// beyond the end-of-image marker but one buffer of read-ahead, so bytes that follow the picture
// cost nothing. The header is checked before anything of the picture is allocated: Declared
// receives its size; more than MeasuredPixels (when not negative) answers Grown, and the header
// of the very bytes decoded is the one checked. Refuses, with Reason set and Image left null, a
// stream the decoder has to warn about (corrupt, missing or cut data), a picture of more than
// MaxPixels pixels, and a header whose size SourceBytes are far too few to hold (every 8 x 8
// block costs at least one bit). A picture that cannot be allocated is noted
// (NoteAllocationFailure) as well.
ImageResult DecodeJpeg(QIODevice &Source, std::int64_t SourceBytes, std::int64_t MaxPixels,
                       std::int64_t MeasuredPixels, QImage &Image, std::string &Reason, QSize &Declared);

// The sides the frame header of the JPEG file open as Fd declares (FileSize bytes, whose first
// bytes Head were read once), read through the decoder: the segments it does not examine are
// passed over on the file, neither kept nor read, so a measure takes a small constant of memory
// and little time whatever the file holds; of those it examines, at most JpegMetadataBytes.
// False when no frame header is found.
bool MeasureJpeg(int Fd, std::int64_t FileSize, const std::string &Head, QSize &Sides);

// Decodes the JPEG file open as Fd (FileSize bytes, whose first bytes Head were read once) with
// DecodeJpeg, reading none of it beyond what a picture of MeasuredPixels (when not negative,
// else MaxImagePixels()) can need: JpegMetadataBytes beside 64 bytes a pixel. Reason then ends the message
// that names the file, empty when a picture that could not be allocated was noted (NoteAllocationFailure).
ImageResult ReadJpeg(int Fd, std::int64_t FileSize, const std::string &Head, std::int64_t MeasuredPixels,
                     QImage &Image, std::string &Reason, QSize &Declared);
