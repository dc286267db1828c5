// The demo catalogue: enough songs to try every path of the search page and the downloads without a real
// service (several pages, ids, page addresses, songs without lyrics or address, one that answers 404).
#include "standin.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <map>

namespace standin {
namespace {

enum Lyrics { Text, False, Null };
enum Address { File, NoAddress };

struct DemoSong
{
    const char *title;
    const char *author;
    Lyrics lyrics;
    Address address;
};

// Every title holds "月光", so the name query "月光" finds all 26: pages of 10, 10 and 6.
const DemoSong demoSongs[] = {
    {"月光下的小路", "林小雨", Text, File},
    {"\"月光\"来信", "陈默", Text, File},
    {"月光海岸", "苏晚晴", False, File},
    {"一半月光", "周远山", Text, File},
    {"月光与你", "林小雨", Text, File},
    {"月光协奏曲", "白鹭乐队", Null, File},
    {"城南月光", "陈默", Text, File},
    {"月光的\"秘密\"", "苏晚晴", Text, File},
    {"月光信使", "周远山", Text, NoAddress},
    {"借一束月光", "林小雨", Text, File},
    {"月光遥远", "白鹭乐队", Text, File},
    {"月光小夜曲", "苏晚晴", False, File},
    {"月光列车", "陈默", Text, File}, // its file answers 404
    {"月光照旧", "周远山", Text, File},
    {"秋日月光", "林小雨", Text, File},
    {"月光漫游", "白鹭乐队", Null, File},
    {"月光下的约定", "苏晚晴", Text, File},
    {"月光与海", "陈默", Text, File},
    {"半城月光", "周远山", Text, File},
    {"月光码头", "林小雨", Text, NoAddress},
    {"\"月光\"之歌", "白鹭乐队", Text, File},
    {"月光深处 (Live: 现场版)", "苏晚晴", Text, File},
    {"月光旅人", "陈默", False, File},
    {"月光如水", "周远山", Text, File},
    {"月光不语", "林小雨", Text, File},
    {"晚安，月光", "白鹭乐队", Text, File},
};

const QString missingSongId = QStringLiteral("100013");

const char *const lyricLines[] = {
    "夜风吹过安静的街口",   "你的影子落在我左手", "月光把旧信读了又读", "我们走到路的尽头",
    "远处的灯一盏一盏亮起", "把心事藏进海的呼吸", "如果明天还会下雨",   "就让歌声替我想你",
};

QString songId(int index)
{
    return QString::number(100001 + index);
}

QString lyricsOf(int index, const QString &title, const QString &author)
{
    QString lrc = QStringLiteral("[ti:%1]\n[ar:%2]\n[00:00.00]%1 - %2\n").arg(title, author);
    for (int line = 0; line < 4; ++line)
        lrc += QStringLiteral("[00:%1.00]%2\n")
                   .arg(5 * (line + 1), 2, 10, QLatin1Char('0'))
                   .arg(QString::fromUtf8(lyricLines[(index + line) % 8]));
    return lrc;
}

} // namespace

Catalogue demoCatalogue()
{
    Catalogue catalogue;
    int index = 0;
    for (const DemoSong &demo : demoSongs) {
        CatalogueSong song;
        song.id = songId(index);
        song.pageUrl = QStringLiteral("https://music.example.com/song/") + song.id;
        song.title = QString::fromUtf8(demo.title);
        song.author = QString::fromUtf8(demo.author);
        switch (demo.lyrics) {
        case Text:
            song.lrc = lyricsOf(index, song.title, song.author).toStdString();
            break;
        case False:
            song.lrc = false;
            break;
        case Null:
            song.lrc = nullptr;
            break;
        }
        if (demo.address == File)
            song.url = "/demo/songs/" + song.id.toStdString() + ".mp3";
        song.pic = "/demo/pics/" + song.id.toStdString() + (index % 2 ? ".jpg" : ".png");
        catalogue.songs.append(song);
        ++index;
    }
    return catalogue;
}

void installDemo(LookupService &lookup, int songPieceIntervalMs)
{
    const Catalogue catalogue = demoCatalogue();
    lookup.setCatalogue(catalogue);

    auto files = std::make_shared<std::map<std::string, std::string>>();
    int index = 0;
    for (const CatalogueSong &song : catalogue.songs) {
        if (song.id != missingSongId)
            (*files)[song.id.toStdString()] =
                silentMp3(39 + (index % 4) * 13, song.title, song.author).toStdString();
        ++index;
    }
    Server &server = lookup.server();
    server.get(R"(/demo/songs/(\d+)\.mp3)",
               [files, songPieceIntervalMs](const httplib::Request &req, httplib::Response &res) {
                   const auto it = files->find(req.matches[1].str());
                   if (it == files->end())
                       reply(res, 404, "Not Found");
                   else if (songPieceIntervalMs > 0)
                       slowBody(res, it->second, 2048, songPieceIntervalMs, 200, "audio/mpeg");
                   else
                       reply(res, 200, it->second, "audio/mpeg");
               });
    // Covers as players show them (PNG and JPEG, every other song), one colour per song.
    server.get(R"(/demo/pics/(\d+)\.(png|jpg))", [](const httplib::Request &req, httplib::Response &res) {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(std::stoi(req.matches[1].str()) * 37 % 360, 153, 180));
        const bool png = req.matches[2].str() == "png";
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, png ? "PNG" : "JPG");
        reply(res, 200, bytes.toStdString(), png ? "image/png" : "image/jpeg");
    });
}

} // namespace standin
