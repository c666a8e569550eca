#pragma once
// The whole stored state: the library with each book's text and reader HTML, the reading
// record, the schedule, the goal and the read-aloud settings.
#include "core/model/Book.h"
#include "core/model/DailySchedule.h"
#include "core/model/ReadingGoal.h"
#include "core/model/StoredText.h"

#include <QList>
#include <QMap>
#include <functional>

struct PersistedBook {
    Book book;
    StoredText text;
    StoredText html;
    bool operator==(const PersistedBook&) const = default;
};

struct PersistedState {
    QList<PersistedBook> books;
    QList<QDateTime> completedDays;
    double totalSeconds = 0;
    DailySchedule schedule;
    ReadingGoal goal = ReadingGoal::defaultGoal();
    // Book id (upper-case UUID text) to a character offset in the book's cleaned text.
    QMap<QString, qint64> audioOffsets;
    double speechRate = 1.0;
    std::optional<QString> speechVoiceID;
    bool operator==(const PersistedState&) const = default;
};

namespace StateCodec {

// The state as compact JSON, laid out but not yet written: everything but the books' text and
// HTML is encoded and checked, and each piece's place in the file is known. It refers to the
// state, which must outlive it.
class Layout {
public:
    qsizetype size() const { return m_size; }
    // Hands every piece of the file to `write` with its offset, from several threads at once for
    // a large library; hands out no more once `write` refuses one or a stored text cannot be read
    // back as it was stored (then with the reason in `unreadable`). Texts only held in memory are
    // added to `keep`, when given, and read back from there afterwards. Whether all were taken.
    using Writer = std::function<bool(qsizetype at, QByteArrayView bytes)>;
    bool write(const Writer& write, QString* unreadable = nullptr,
        const std::shared_ptr<TextFile>& keep = nullptr) const;

private:
    friend std::expected<Layout, QString> layout(const PersistedState& state);
    struct Entry {
        const PersistedBook* source = nullptr;
        QByteArray book; // the book's own object
        StoredText::Parts text;
        StoredText::Parts html;
        qsizetype textLength = 0; // as a JSON string, with its quotes
        qsizetype htmlLength = 0;
        qsizetype length = 0; // of its record, with the comma before it but the first's
        qsizetype at = 0;
    };
    std::expected<QByteArray, QString> record(const Entry& e, const std::shared_ptr<TextFile>& keep) const;

    QList<Entry> m_entries;
    qsizetype m_textBytes = 0; // the books' text and HTML, in memory or where they are stored
    QByteArray m_tail;
    qsizetype m_size = 0;
};

// Fails on a number that is not finite or a date that is not valid.
std::expected<Layout, QString> layout(const PersistedState& state);
// The whole file in memory.
std::expected<QByteArray, QString> encode(const PersistedState& state);
// The books' texts are checked but stay in the bytes, to be decoded when asked for; with a
// `source` holding the same bytes (the app's copy of the file), they are read back from there.
Decoded<PersistedState> decode(const QByteArray& json);
Decoded<PersistedState> decode(const QByteArray& json, std::shared_ptr<const TextSource> source);

} // namespace StateCodec
