#include "platform/mpeg_audio.h"

namespace platform::mpeg {

namespace {

// Frames of one stream that must follow one another, each where the one before says, for a run of audio.
constexpr int kRunFrames = 3;

// kbit/s by bitrate index 1..14, for MPEG-1 layers I, II, III, then MPEG-2 and 2.5 layer I, then II and III.
constexpr int kBitrates[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int kSampleRates[3] = {44100, 48000, 32000}; // MPEG-1; halved for MPEG-2, quartered for 2.5

struct Frame
{
    int length = 0; // bytes, header included; 0 when no frame starts here
    int kind = 0;   // version, layer and sample rate: frames of one stream agree in them
};

Frame frameAt(const QByteArray &data, qint64 at)
{
    if (at < 0 || at + 4 > data.size())
        return {};
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + at);
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return {};
    const int version = (p[1] >> 3) & 3;     // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const int layer = 4 - ((p[1] >> 1) & 3); // 1, 2 or 3; 4 is reserved
    const int bitrateIndex = p[2] >> 4;      // 0 (free format) is not taken for audio
    const int rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return {};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const int bitrate = kBitrates[table][bitrateIndex - 1] * 1000;
    const int sampleRate = kSampleRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int padding = (p[2] >> 1) & 1;
    Frame frame;
    if (layer == 1)
        frame.length = (12 * bitrate / sampleRate + padding) * 4;
    else
        frame.length = (layer == 3 && !mpeg1 ? 72 : 144) * bitrate / sampleRate + padding;
    frame.kind = (version << 4) | (layer << 2) | rateIndex;
    return frame;
}

// Whether a run of audio frames starts at `at`.
bool runAt(const QByteArray &data, qint64 at)
{
    const Frame first = frameAt(data, at);
    if (first.length == 0)
        return false;
    qint64 next = at + first.length;
    for (int n = 1; n < kRunFrames; ++n) {
        const Frame frame = frameAt(data, next);
        if (frame.length == 0 || frame.kind != first.kind)
            return false;
        next += frame.length;
    }
    return next <= data.size();
}

qint64 afterZeros(const QByteArray &data, qint64 at)
{
    while (at < data.size() && data[int(at)] == '\0')
        ++at;
    return at;
}

} // namespace

std::optional<AudioStart> audioStart(const QByteArray &data, QString *why)
{
    const auto fail = [why](const QString &reason) -> std::optional<AudioStart> {
        *why = reason;
        return std::nullopt;
    };
    AudioStart start;
    if (data.startsWith("ID3")) {
        if (data.size() < 10)
            return fail(QStringLiteral("not MP3 data: an ID3v2 tag header cut short"));
        const auto *h = reinterpret_cast<const uchar *>(data.constData());
        if (h[3] < 2 || h[3] > 4 || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80))
            return fail(QStringLiteral("not MP3 data: no ID3v2 tag header that can be read"));
        const qint64 size = (qint64(h[6]) << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
        const bool footer = h[3] == 4 && (h[5] & 0x10);
        start.tagEnd = 10 + size + (footer ? 10 : 0);
        start.id3Version = h[3];
        if (start.tagEnd > data.size())
            return fail(QStringLiteral("its ID3v2 tag claims %1 bytes, more than the %2 of the whole song")
                            .arg(start.tagEnd)
                            .arg(data.size()));
    }
    start.offset = afterZeros(data, start.tagEnd);
    if (!runAt(data, start.offset)) {
        if (start.tagEnd == 0)
            return fail(QStringLiteral("not MP3 data: no MPEG audio frames at its start"));
        return fail(QStringLiteral("its ID3v2 tag claims %1 bytes, but no MPEG audio starts there")
                        .arg(start.tagEnd));
    }
    for (qint64 at = 10; at < start.tagEnd; ++at)
        if (uchar(data[int(at)]) == 0xFF && runAt(data, at))
            return fail(
                QStringLiteral("MPEG audio starts at byte %1, inside the %2 bytes its ID3v2 tag claims")
                    .arg(at)
                    .arg(start.tagEnd));
    return start;
}

} // namespace platform::mpeg
