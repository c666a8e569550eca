/*
 * Encodes, decodes and folds in the small JSON session record. encode stamps each record with the
 * size and hex checksum of the state file it adds to. decode refuses bytes that are too long, not
 * a JSON object, stamped for another file or lacking required fields. foldInto only ever moves the
 * state's values forward, so folding a record twice, or over a state that already holds it,
 * changes nothing. foldBeside joins reading the record beside the state file to folding it.
 */
#include "core/model/SessionRecord.h"

#include "core/model/Json.h"

#include <QFile>
#include <QJsonDocument>
#include <cmath>

namespace {

// A record is a few hundred bytes; anything much larger is not one.
constexpr qint64 longestRecord = 4096;
// No session adds more than this: a value beyond it was not written by one.
constexpr double longestSession = 24 * 60 * 60;

const QString baseSizeKey = QStringLiteral("stateBytes");
const QString baseSumKey = QStringLiteral("stateChecksum");

} // namespace

QString SessionRecord::pathBeside(const QString& stateFile)
{
    return stateFile + QStringLiteral(".session");
}

QByteArray SessionRecord::encode(const FileDigest& base) const
{
    QJsonObject o;
    o[baseSizeKey] = QString::number(base.size);
    o[baseSumKey] = QString::number(base.checksum, 16);
    o[QStringLiteral("firedAt")] = Json::toReferenceSeconds(firedAt);
    if (book) {
        o[QStringLiteral("book")] = Json::uuidString(*book);
        o[QStringLiteral("bookmark")] = bookmark;
    }
    o[QStringLiteral("totalSeconds")] = totalSeconds;
    if (completedAt) o[QStringLiteral("completedAt")] = Json::toReferenceSeconds(*completedAt);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<SessionRecord> SessionRecord::decode(const QByteArray& bytes, const FileDigest& base)
{
    if (bytes.size() > longestRecord) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject o = document.object();
    // The stamps are compared as the same strings that encode writes, so a record matches only a
    // state file with exactly that size and checksum.
    if (o.value(baseSizeKey).toString() != QString::number(base.size)
        || o.value(baseSumKey).toString() != QString::number(base.checksum, 16))
        return std::nullopt;
    const auto firedAt = Json::optionalDate(o, QStringLiteral("firedAt"));
    const auto book = Json::optionalUuid(o, QStringLiteral("book"));
    const auto bookmark = Json::optionalInteger(o, QStringLiteral("bookmark"));
    const auto seconds = Json::optionalNumber(o, QStringLiteral("totalSeconds"));
    const auto completedAt = Json::optionalDate(o, QStringLiteral("completedAt"));
    // Each helper's outer optional must be set. firedAt and totalSeconds must also hold values,
    // while book and completedAt may be empty.
    if (!firedAt || !*firedAt || !book || !bookmark || !seconds || !*seconds || !completedAt)
        return std::nullopt;
    // A record that names a book must also carry its bookmark.
    if (*book && !*bookmark) return std::nullopt;
    SessionRecord record;
    record.firedAt = **firedAt;
    record.book = *book;
    record.bookmark = bookmark->value_or(0);
    record.totalSeconds = **seconds;
    record.completedAt = *completedAt;
    return record;
}

bool SessionRecord::foldInto(PersistedState& state) const
{
    if (!firedAt.isValid()) return false;
    bool changed = false;
    // The fire day only ever moves later.
    if (!state.schedule.lastFireDay || *state.schedule.lastFireDay < firedAt) {
        state.schedule.lastFireDay = firedAt;
        changed = true;
    }
    if (book) {
        // Every entry with the book's id is moved.
        for (PersistedBook& entry : state.books) {
            if (entry.book.id != *book) continue;
            // Never back, never past the end.
            const qint64 page = std::min(bookmark, entry.book.totalPages);
            if (page > entry.book.currentPage) {
                entry.book.currentPage = page;
                changed = true;
            }
        }
    }
    const double added = totalSeconds - state.totalSeconds;
    // Only a gain of at most one session's length is taken. With 1000 seconds stored, a record of
    // 1500 adds 500, a record of 1000 adds nothing, and a record of 200000 is ignored.
    if (std::isfinite(added) && added > 0 && added <= longestSession) {
        state.totalSeconds = totalSeconds;
        changed = true;
    }
    // A completion counts only when it is valid and falls within one session's length after the
    // fire. Each instant is added once.
    const bool completion = completedAt && completedAt->isValid() && *completedAt >= firedAt
        && firedAt.secsTo(*completedAt) <= qint64(longestSession);
    if (completion && !state.completedDays.contains(*completedAt)) {
        state.completedDays.append(*completedAt);
        changed = true;
    }
    return changed;
}

bool SessionRecord::foldBeside(PersistedState& state, const QString& stateFile, const FileDigest& base)
{
    QFile file(pathBeside(stateFile));
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Reading one byte past the limit lets decode's size check reject an oversized file rather
    // than parse a cut-off prefix.
    const auto record = decode(file.read(longestRecord + 1), base);
    return record && record->foldInto(state);
}
