#pragma once
// JPEG decoding through libjpeg-turbo with every complaint of the decoder taken as an error: a
// damaged scan is refused instead of loading as a picture with garbage in it.
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <string>

// Decodes the bytes of a JPEG file into a 24-bit picture (QImage::Format_BGR888). Refuses, with
// Reason set and Image left null, a file the decoder has to warn about (corrupt or missing data),
// a picture of more than MaxPixels pixels, and a header whose size the file is far too small to
// hold (every 8 x 8 block costs at least one bit), before the picture is allocated. A picture
// that cannot be allocated is noted (NoteAllocationFailure) as well.
bool DecodeJpeg(const QByteArray &Bytes, std::int64_t MaxPixels, QImage &Image, std::string &Reason);
