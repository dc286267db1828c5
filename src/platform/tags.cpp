#include "platform/tags.h"

#include "platform/mpeg_audio.h"

#include <QByteArrayList>

#include <attachedpictureframe.h>
#include <id3v2frame.h>
#include <id3v2framefactory.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <tbytevector.h>
#include <tbytevectorstream.h>
#include <textidentificationframe.h>
#include <unsynchronizedlyricsframe.h>

#include <memory>

namespace platform::tags {

namespace {

TagLib::String toTagString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return TagLib::String(std::string(utf8.constData(), size_t(utf8.size())), TagLib::String::UTF8);
}

TagLib::ByteVector toBytes(const QByteArray &bytes)
{
    return TagLib::ByteVector(bytes.constData(), unsigned(bytes.size()));
}

void replaceText(TagLib::ID3v2::Tag *tag, const char *id, const QString &text)
{
    tag->removeFrames(id);
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(TagLib::ByteVector(id),
                                                                          TagLib::String::UTF16);
    frame->setText(toTagString(text));
    tag->addFrame(frame.release());
}

void replaceCover(TagLib::ID3v2::Tag *tag, const QByteArray &cover, const QByteArray &mime)
{
    // Only the front cover is ours to replace; any other picture (artist, back cover...) stays.
    const TagLib::ID3v2::FrameList pictures = tag->frameList("APIC");
    for (TagLib::ID3v2::Frame *frame : pictures) {
        auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame);
        if (picture && picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover)
            tag->removeFrame(frame);
    }
    auto frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
    frame->setTextEncoding(TagLib::String::UTF16);
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setMimeType(TagLib::String(mime.constData(), TagLib::String::Latin1));
    frame->setPicture(toBytes(cover));
    tag->addFrame(frame.release());
}

quint32 bigEndian(const char *p, int bytes)
{
    quint32 n = 0;
    for (int i = 0; i < bytes; ++i)
        n = (n << 8) | uchar(p[i]);
    return n;
}

quint32 syncSafe(const char *p)
{
    return (quint32(uchar(p[0]) & 0x7F) << 21) | (quint32(uchar(p[1]) & 0x7F) << 14) |
           (quint32(uchar(p[2]) & 0x7F) << 7) | (uchar(p[3]) & 0x7F);
}

// Whether the frame `id` with `content` is one that the tag step replaces: the title, the artist, the
// lyrics, and a front cover when `coverReplaced`. `flags` are the frame's format flags (ID3v2.3 and 2.4),
// which tell where a picture's type can be read.
bool replacedFrame(int version, const QByteArray &id, QByteArray content, uchar flags, bool coverReplaced)
{
    static const QByteArrayList texts = {"TIT2", "TPE1", "USLT", "TT2", "TP1", "ULT"};
    if (texts.contains(id))
        return true;
    if (!coverReplaced || (id != "APIC" && id != "PIC"))
        return false;
    // A compressed or encrypted picture hides its type: it counts as the song's own.
    if ((version == 3 && (flags & 0xC0)) || (version == 4 && (flags & 0x0C)))
        return false;
    if (version == 4 && (flags & 0x01))
        content.remove(0, 4); // the data length indicator
    int typeAt = 0;
    if (version == 2) {
        typeAt = 4; // encoding, three letters of format
    } else {
        const int mimeEnd = content.indexOf('\0', 1);
        if (mimeEnd < 0)
            return false;
        typeAt = mimeEnd + 1;
    }
    return typeAt < content.size() &&
           content.at(typeAt) == char(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
}

// How many frames the ID3v2 tag at the start of `song` holds that are the song's own (every frame that the
// tag step does not replace), read by the format alone: TagLib drops some frames of tags it misreads, and the
// count must not come from it.
int ownFrames(const QByteArray &song, bool coverReplaced)
{
    if (song.size() < 10 || !song.startsWith("ID3"))
        return 0;
    const int version = uchar(song[3]);
    const uchar flags = uchar(song[5]);
    QByteArray body = song.mid(10, int(syncSafe(song.constData() + 6)));
    if (version < 4 && (flags & 0x80)) // the whole tag unsynchronised
        body.replace(QByteArray("\xFF\x00", 2), QByteArray("\xFF", 1));
    qint64 at = 0;
    if (version >= 3 && (flags & 0x40) && body.size() >= 4) // an extended header
        at = version == 3 ? qint64(bigEndian(body.constData(), 4)) + 4 : qint64(syncSafe(body.constData()));
    const int idBytes = version == 2 ? 3 : 4;
    const int headerBytes = version == 2 ? 6 : 10;
    int own = 0;
    while (at + headerBytes <= body.size() && body.at(int(at)) != '\0') {
        const char *header = body.constData() + at;
        const qint64 size = version == 2   ? bigEndian(header + 3, 3)
                            : version == 3 ? bigEndian(header + 4, 4)
                                           : syncSafe(header + 4);
        if (size > body.size() - at - headerBytes)
            break; // a frame cut off by the tag's end is no frame
        const uchar frameFlags = version == 2 ? 0 : uchar(header[9]);
        if (!replacedFrame(version, body.mid(int(at), idBytes), body.mid(int(at) + headerBytes, int(size)),
                           frameFlags, coverReplaced))
            ++own;
        at += headerBytes + size;
    }
    return own;
}

} // namespace

std::optional<QByteArray> withId3v2(QByteArray song, const Id3Tags &tags, QString *error)
{
    // Everything after the existing tag stays byte for byte: first make sure that is all of the audio.
    const std::optional<mpeg::AudioStart> audio = mpeg::audioStart(song, error);
    if (!audio)
        return std::nullopt;
    const qint64 kept = song.size() - audio->tagEnd;
    const bool coverReplaced = !tags.cover.isEmpty();
    const int own = ownFrames(song, coverReplaced);
    TagLib::ByteVectorStream stream(toBytes(song));
    song = QByteArray(); // TagLib holds its own copy; a large song is not kept twice over
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true);
    if (!file.isValid() || !file.audioProperties() || file.audioProperties()->sampleRate() <= 0) {
        *error = QStringLiteral("no MPEG audio found");
        return std::nullopt;
    }
    // The tag TagLib replaces must be the one judged above, not one it found elsewhere.
    const qint64 replaced = file.hasID3v2Tag() ? qint64(file.ID3v2Tag()->header()->completeTagSize()) : 0;
    if (replaced != audio->tagEnd) {
        *error = QStringLiteral("the ID3v2 tag is not where the audio says it ends");
        return std::nullopt;
    }
    TagLib::ID3v2::Tag *tag = file.ID3v2Tag(true);
    replaceText(tag, "TIT2", tags.title);
    replaceText(tag, "TPE1", tags.artist);
    tag->removeFrames("USLT");
    if (!tags.lyrics.isEmpty()) {
        auto frame = std::make_unique<TagLib::ID3v2::UnsynchronizedLyricsFrame>(TagLib::String::UTF16);
        frame->setLanguage("XXX"); // unknown: the lyrics may be Chinese, English or mixed
        frame->setText(toTagString(tags.lyrics));
        tag->addFrame(frame.release());
    }
    if (!tags.cover.isEmpty())
        replaceCover(tag, tags.cover, tags.coverMime);
    // An ID3v2.4 tag stays one, so that none of its frames (RVA2, TMOO, TDRC...) is lost to a conversion.
    const TagLib::ID3v2::Version version = audio->id3Version == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3;
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version,
                   TagLib::File::DoNotDuplicate)) {
        *error = QStringLiteral("the tag could not be written");
        return std::nullopt;
    }
    const TagLib::ByteVector *out = stream.data();
    QByteArray tagged(out->data(), int(out->size()));
    // The new tag must end where the kept bytes begin.
    QString why;
    const std::optional<mpeg::AudioStart> check = mpeg::audioStart(tagged, &why);
    if (!check || check->tagEnd != tagged.size() - kept) {
        *error = QStringLiteral("the tagged copy does not hold the song's audio as it was");
        return std::nullopt;
    }
    // TagLib misreads some tags (an ID3v2.4 footer, a frame of an invalid id) and drops frames of them.
    if (const int left = ownFrames(tagged, coverReplaced); left < own) {
        *error = QStringLiteral("the tag written would lose %1 of the song's own frames (it holds %2)")
                     .arg(own - left)
                     .arg(own);
        return std::nullopt;
    }
    return tagged;
}

} // namespace platform::tags
