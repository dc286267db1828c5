#include "standin.h"

#include <zlib.h>

#include <algorithm>

namespace standin {

namespace {

// Entropy-coded bits as a JPEG holds them: most significant first, a 0x00 stuffed after every 0xFF byte, the
// last byte padded with 1 bits.
class BitWriter
{
public:
    explicit BitWriter(QByteArray &out) : out_(out) {}
    void put(quint32 bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = (byte_ << 1) | ((bits >> i) & 1);
            if (++filled_ == 8) {
                out_.append(char(byte_));
                if (byte_ == 0xFF)
                    out_.append('\0');
                byte_ = 0;
                filled_ = 0;
            }
        }
    }
    void finish()
    {
        if (filled_ > 0)
            put((1u << (8 - filled_)) - 1, 8 - filled_);
    }

private:
    QByteArray &out_;
    quint32 byte_ = 0;
    int filled_ = 0;
};

} // namespace

QByteArray manyScanJpeg(int width, int height, int acScans, bool refinements)
{
    QByteArray out;
    const auto u8 = [&](int b) { out.append(char(b & 0xFF)); };
    const auto u16 = [&](int v) {
        u8(v >> 8);
        u8(v);
    };
    u16(0xFFD8); // SOI
    u16(0xFFDB); // DQT: table 0, every step 1
    u16(67);
    u8(0);
    for (int i = 0; i < 64; ++i)
        u8(1);
    u16(0xFFC2); // SOF2: progressive, 8 bits, one component with table 0
    u16(11);
    u8(8);
    u16(height);
    u16(width);
    u8(1);
    u8(1);
    u8(0x11);
    u8(0);
    // DC table 0: the one category 0 (no difference), code "0".
    u16(0xFFC4);
    u16(2 + 17 + 1);
    u8(0x00);
    for (int length = 1; length <= 16; ++length)
        u8(length == 1 ? 1 : 0);
    u8(0x00);
    // AC table 0: EOB0 to EOB14 (runs of 1 to 32767 blocks), codes 0000 to 1110.
    u16(0xFFC4);
    u16(2 + 17 + 15);
    u8(0x10);
    for (int length = 1; length <= 16; ++length)
        u8(length == 4 ? 15 : 0);
    for (int r = 0; r <= 14; ++r)
        u8(r << 4);

    const qint64 blocks = qint64((width + 7) / 8) * ((height + 7) / 8);
    int acScan = 0;
    const auto scanHeader = [&](int first, int last) {
        u16(0xFFDA);
        u16(8);
        u8(1);
        u8(1);
        u8(0x00); // tables 0 and 0
        u8(first);
        u8(last);
        // Successive approximation: 0, 0 is a first scan, exact; 0, 1 a first scan without the last bit, and
        // 1, 0 the refinement that adds it.
        u8(first == 0 || !refinements ? 0x00 : acScan++ == 0 ? 0x01 : 0x10);
    };
    scanHeader(0, 0);
    {
        BitWriter bits(out);
        for (qint64 b = 0; b < blocks; ++b)
            bits.put(0, 1);
        bits.finish();
    }
    for (int scan = 0; scan < acScans; ++scan) {
        scanHeader(1, 63);
        BitWriter bits(out);
        for (qint64 left = blocks; left > 0;) {
            const qint64 run = std::min<qint64>(left, 32767);
            int r = 0;
            while ((qint64(2) << r) <= run)
                ++r;
            bits.put(quint32(r), 4);
            bits.put(quint32(run - (qint64(1) << r)), r);
            left -= run;
        }
        bits.finish();
    }
    u16(0xFFD9); // EOI
    return out;
}

QByteArray greyPng(int width, int height, int textChunks, int textBytes, qint64 extraImageBytes)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    const auto u32 = [](QByteArray &to, quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            to.append(char((v >> shift) & 0xFF));
    };
    const auto chunk = [&](const char *type, const QByteArray &data) {
        u32(out, quint32(data.size()));
        const QByteArray typed = QByteArray(type, 4) + data;
        out += typed;
        u32(out, quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size()))));
    };
    QByteArray header;
    u32(header, quint32(width));
    u32(header, quint32(height));
    header.append("\x08\x00\x00\x00\x00", 5); // 8 bits, grey, deflate, filter 0, not interlaced
    chunk("IHDR", header);
    // qCompress: a zlib stream after 4 bytes of length.
    const QByteArray text = qCompress(QByteArray(textBytes, '\0'), 9).mid(4);
    for (int i = 0; i < textChunks; ++i)
        chunk("zTXt", QByteArray("Comment") + '\0' + '\0' + text);
    // The rows (a filter byte, then grey), then the bytes too many, as one zlib stream.
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray idat;
    const QByteArray zeros(1 << 16, '\0');
    qint64 left = qint64(height) * (width + 1) + extraImageBytes;
    char buffer[1 << 16];
    for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
        const qint64 n = std::min<qint64>(left, zeros.size());
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        z.avail_in = uInt(n);
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            idat.append(buffer, int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", QByteArray());
    return out;
}

} // namespace standin
