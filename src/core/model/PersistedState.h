#pragma once
// The whole stored state: the library with each book's text and reader HTML, the reading
// record, the schedule, the goal and the read-aloud settings.
#include "core/model/Book.h"
#include "core/model/BookPages.h"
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

// A library entry this version cannot read (a newer one may have written it), kept as it was
// stored so that every save writes it back unchanged.
struct KeptEntry {
    qsizetype index = 0; // its place among all the library's entries as stored
    StoredText raw; // the entry's JSON as stored
    QString title; // the book's title, where one could be read
    QString reason;
    // The same place and the same bytes.
    bool operator==(const KeptEntry& other) const;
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
    QList<KeptEntry> keptBooks;
    // The settings whose stored value this version cannot read, by key, with their JSON as
    // stored: the state holds the default meanwhile, and a save writes the stored value back.
    QMap<QString, QByteArray> keptSettings;
    // The rule the books' page counts were made by; 0 for a library stored before it was kept.
    qint64 pageCountRule = BookPages::countRule;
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
    // A stored text whose bytes have changed where it is kept is read from `stateFile` (the state
    // file last written or read) when that still holds it, and kept from then on as a text held
    // in memory is; when not, it is marked lost and the writing stops.
    using Writer = std::function<bool(qsizetype at, QByteArrayView bytes)>;
    bool write(const Writer& write, QString* unreadable = nullptr,
        const std::shared_ptr<TextFile>& keep = nullptr,
        const std::shared_ptr<const TextSource>& stateFile = nullptr) const;
    // The bytes of texts only held in memory, to be written out and kept.
    qsizetype heldBytes() const { return m_heldBytes; }
    // Once the file is written and in place: each text is found in it from now on.
    void written() const;

private:
    friend std::expected<Layout, QString> layout(const PersistedState& state);
    struct Entry {
        const PersistedBook* source = nullptr;
        const KeptEntry* kept = nullptr; // then only `text` counts: the entry as stored
        QByteArray book; // the book's own object
        StoredText::Parts text;
        StoredText::Parts html;
        qsizetype textLength = 0; // as a JSON string, with its quotes
        qsizetype htmlLength = 0;
        qsizetype length = 0; // of its record, with the comma before it but the first's
        qsizetype at = 0;
    };
    std::expected<QByteArray, QString> record(const Entry& e, const std::shared_ptr<TextFile>& keep,
        const std::shared_ptr<const TextSource>& stateFile) const;

    QList<Entry> m_entries;
    qsizetype m_textBytes = 0; // the books' text and HTML, in memory or where they are stored
    qsizetype m_heldBytes = 0;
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
// What is left of a library cut short or damaged: a document of what `json` holds whole from its
// start, read up to where the bytes stop making sense (the keys before the books, and the books up
// to the first that is not whole). None when its list of books is never reached.
std::optional<QByteArray> wholePart(const QByteArray& json);
Decoded<PersistedState> decode(const QByteArray& json, std::shared_ptr<const TextSource> source);

} // namespace StateCodec
