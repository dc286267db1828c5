#include "platform/tags.h"

#include "platform/mpeg_audio.h"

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

} // namespace

std::optional<QByteArray> withId3v2(QByteArray song, const Id3Tags &tags, QString *error)
{
    // Everything after the existing tag stays byte for byte: first make sure that is all of the audio.
    const std::optional<mpeg::AudioStart> audio = mpeg::audioStart(song, error);
    if (!audio)
        return std::nullopt;
    const qint64 kept = song.size() - audio->tagEnd;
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
    return tagged;
}

} // namespace platform::tags
