#pragma once
// What a running session has added to the library since the state file was last written: a few
// hundred bytes kept beside that file as the session goes, so that an end without a save (kill -9,
// a power cut) loses no more than the time between two records, without the whole library being
// written each time. It names the state file it adds to by what that holds, and a start folds it
// in only into that file: one written since holds the session already, and another library is
// not the session's. Its values are the library's as they would be, so folding one twice adds
// nothing twice.
#include "core/model/FileStamp.h"
#include "core/model/PersistedState.h"

#include <QDateTime>
#include <QUuid>
#include <optional>

struct SessionRecord {
    // When the session was fired: the schedule's last fire day.
    QDateTime firedAt;
    // The session's book and where its bookmark goes; none when it has no book.
    std::optional<QUuid> book;
    qint64 bookmark = 0;
    // The library's whole reading time with the session's so far.
    double totalSeconds = 0;
    // When its goal was met: the session counts as completed then.
    std::optional<QDateTime> completedAt;
    bool operator==(const SessionRecord&) const = default;

    // "state.json.session" beside the state file.
    static QString pathBeside(const QString& stateFile);
    QByteArray encode(const FileDigest& base) const;
    // Nothing unless the bytes are a whole record made for a state file holding `base`.
    static std::optional<SessionRecord> decode(const QByteArray& bytes, const FileDigest& base);
    // Adds what the record says to `state`, never taking anything back; whether it changed it.
    bool foldInto(PersistedState& state) const;
    // The record beside `stateFile`, if any and made for `base` (what the state read from there
    // holds), folded into that state.
    static bool foldBeside(PersistedState& state, const QString& stateFile, const FileDigest& base);
};
