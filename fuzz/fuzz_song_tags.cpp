// The tag step's reading of a saved song (platform::mpeg::audioStart) and its tagged copy
// (platform::tags::withId3v2), on songs made from the input: its bytes as they are, or put into an ID3v2
// tag in front of real MPEG frames, or behind such frames. Properties: audio is found only after the tag
// that the song starts with, behind zero bytes at most; a tagged copy comes only for a song whose audio was
// found, holds every byte after the old tag unchanged at its end, and starts with a tag of its own that
// ends exactly there, ID3v2.4 for a song that had one and ID3v2.3 otherwise; a song left untagged says why.
#include "fuzz_support.h"
#include "platform/mpeg_audio.h"
#include "platform/tags.h"

namespace {

// MPEG-1 Layer III frames of silence (128 kbit/s, 44.1 kHz, mono).
QByteArray frames(int count)
{
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0xC0);
    return frame.repeated(count);
}

QByteArray song(fuzz::Input &in)
{
    const uint8_t how = in.byte();
    const QByteArray audio = frames(3 + how % 5);
    switch ((how >> 4) % 3) {
    case 0:
        return in.rest();
    case 1: { // the input as a tag's body, its size field as the input says (true or not)
        const uint8_t version = 2 + in.byte() % 3;
        const QByteArray size = in.piece(4).leftJustified(4, '\0');
        return QByteArray("ID3") + char(version) + char(0) + char(in.byte()) + size + in.rest() + audio;
    }
    default:
        return audio + in.rest();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = (fuzz::silenceLogging(), true);
    Q_UNUSED(quiet);
    fuzz::Input in(data, size);
    const QByteArray saved = song(in);

    QString why;
    const std::optional<platform::mpeg::AudioStart> audio = platform::mpeg::audioStart(saved, &why);
    if (audio) {
        FUZZ_CHECK(audio->tagEnd <= audio->offset && audio->offset < saved.size());
        FUZZ_CHECK(audio->tagEnd == 0 ? audio->id3Version == 0 : saved.startsWith("ID3"));
        for (qint64 i = audio->tagEnd; i < audio->offset; ++i)
            FUZZ_CHECK(saved[int(i)] == '\0');
    } else {
        FUZZ_CHECK(!why.isEmpty());
    }

    platform::tags::Id3Tags tags;
    tags.title = QStringLiteral("月光");
    tags.artist = QStringLiteral("林小雨");
    tags.lyrics = QStringLiteral("[00:01]词");
    QString error;
    const std::optional<QByteArray> tagged = platform::tags::withId3v2(saved, tags, &error);
    if (!tagged) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(audio.has_value());
    const QByteArray kept = saved.mid(int(audio->tagEnd));
    FUZZ_CHECK(tagged->endsWith(kept));
    QString again;
    const std::optional<platform::mpeg::AudioStart> after = platform::mpeg::audioStart(*tagged, &again);
    FUZZ_CHECK(after.has_value());
    FUZZ_CHECK(after->tagEnd == tagged->size() - kept.size());
    FUZZ_CHECK(after->id3Version == (audio->id3Version == 4 ? 4 : 3));
    return 0;
}
