#pragma once
// BMP files: their bounds from their headers, and their pictures decoded through Qt's reader
// from no more of the file than those bounds.
#include "core/images/Boundedfile.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <string>

// Bit depth from the first bytes of a BMP file (1, 4, 8, 16, 24 or 32); 0 when they are not a BMP
// header. Qt widens 24-bit bitmaps to 32 bits and reads 16-bit ones as 32 too, so the readers
// ask the file itself.
int BmpBitDepth(const QByteArray &Header);

// The sides the headers of a BMP file declare (a top-down bitmap's height as a positive number),
// from its first bytes Head alone; false when they are not those of a BMP picture. Every reader
// measures a BMP file here. Fd and FileSize are those of the open file, of which Head was read.
bool MeasureBmp(int Fd, std::int64_t FileSize, const std::string &Head, QSize &Sides);

// Decodes the BMP file open as Fd (FileSize bytes, whose first bytes Head were read once) through
// Qt's reader, reading none of it beyond where its image ends (its pixels start where the header
// says, but not before its headers and palette end, as the decoder takes them, and take what its
// rows need: a run-length encoded bitmap at most two bytes a pixel and an end-of-row marker a
// row), into an 8-bit or a 32-bit picture. Declared receives the sides MeasureBmp gives; more pixels than
// MeasuredPixels (when not negative) answer Grown before anything is decoded. Pixels that run-length encoding
// skips, or that a file ending early never reaches, are colour 0. Refuses a cut file (one run-length encoded
// may end early), a top-down run-length encoded one (the format encodes bottom-up rows only), a picture other
// than the declared one and one of more than MaxImagePixels(); Reason then ends the message that names the
// file, empty when a picture that could not be allocated was noted (NoteAllocationFailure).
ImageResult ReadBmp(int Fd, std::int64_t FileSize, const std::string &Head, std::int64_t MeasuredPixels,
                    QImage &Image, std::string &Reason, QSize &Declared);
