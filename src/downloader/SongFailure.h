#pragma once
// Why a row of a download was not saved, for the user and for the log.
//
// The song-file operations of MusicDownLoad fill one in when they fail; the worker hands it to the window
// just before the row's -1 status (Music_Download_Thread::_signal_failure). The window shows reason() as the
// row's tooltip, beside the status text "下载失败", and logs logLine() as a WARNING, which keeps the
// technical detail (address, status, the transfer's or the file system's own error text).
#include "platform/http.h"

#include <QFileDevice>
#include <QMetaType>
#include <QString>

struct SongFailure
{
    enum Kind {
        None,
        NoAddress,         // the record has no song address
        BadAddress,        // the address is not one the tool fetches (http or https)
        Refused,           // the server answered with a status other than 200 (`status`)
        CannotConnect,     // the host was not found or refused the connection
        Certificate,       // the server's certificate is not trusted
        TimedOut,          // the server sent nothing for too long (the HTTP client's bounds)
        ConnectionLost,    // the connection broke before the song was complete
        BadAnswer,         // the server's answer could not be read
        FolderNotWritable, // no file can be made in the download folder (missing, not a folder, no rights)
        DiskFull,          // the disk of the download folder is full
        FileNotWritable,   // the song file could not be written or put in place
        TooLarge,          // the song is larger than the program's bound (`limit`)
        LyricsNotWritten,  // the song is saved, its lyrics file could not be written
        RecordGone,        // the row shows a record that a new search has dropped (after a failed search)
        Stopped,           // the download was stopped (the window closed)
    };

    Kind kind = None;
    long status = 0;  // the server's status, for Refused
    QString song;     // "<title> - <artist>"
    QString detail;   // technical: for the log only
    qint64 limit = 0; // the bound in bytes, for TooLarge

    // Short, plain Chinese words for the user; the refused case names the server's status.
    QString reason() const;
    // The WARNING line: the song, the reason and the technical detail.
    QString logLine() const;

    // The kind of a transfer that brought no complete answer.
    static Kind ofTransfer(platform::HttpFailure failure);
    // The kind of a failed step on a file: a full disk (a resource error), or else `otherwise`.
    static Kind ofFile(QFileDevice::FileError error, Kind otherwise);
};

Q_DECLARE_METATYPE(SongFailure)
