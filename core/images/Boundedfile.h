#pragma once
// The file view the BMP and JPEG readers decode through, and what they answer.
#include <QByteArray>
#include <QIODevice>

#include <cstdint>
#include <string>

// What a reader made of a file: its picture; a refusal, with the reason; a header that declares
// more pixels than the stack measured (nothing was allocated then); or a decode its caller
// stopped.
enum class ImageResult {
    Decoded,
    Failed,
    Grown,
    Cancelled,
};

// The first bytes of a BMP or JPEG file, read once: its headers (and a bitmap's palette).
constexpr std::int64_t ImageHeadBytes = 2048;

// A read-only view of an open file for Qt's and libjpeg's readers: its first bytes come from
// the copy Head taken once (the header that was checked against the measure, so a file
// rewritten in place meanwhile is still decoded at that header's size), the rest are read where
// asked, never at or past End.
class BoundedFile final : public QIODevice
{
public:
    BoundedFile(int fd, const std::string &head, std::int64_t end)
        : Fd(fd), Head(head.data(), qsizetype(head.size())), End(end)
    {
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return End; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

public:
    // Whether the file ended before End: what a decoder made of it is not the picture.
    bool Cut = false;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    int Fd;
    QByteArray Head;
    qint64 End;
};
