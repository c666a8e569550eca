#include "core/model/PersistedState.h"

#include "core/ProcessMemory.h"
#include "core/SharedWork.h"
#include "core/model/JsonReader.h"

#include <QJsonDocument>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Qt writes a non-finite double (and so an invalid date) as null, which would read back as a
// different value.
bool allFinite(const QJsonValue& value)
{
    if (value.isDouble()) return std::isfinite(value.toDouble());
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray())
            if (!allFinite(v)) return false;
    } else if (value.isObject()) {
        for (const QJsonValue& v : value.toObject())
            if (!allFinite(v)) return false;
    }
    return true;
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// How many units from `from` on are printable ASCII that a JSON string holds as they are (no
// control character, quote or backslash), up to `end`; when `out` is given they are copied into
// it as bytes. `out` must have room for `end - from` bytes.
qsizetype plainAscii(const char16_t* src, qsizetype from, qsizetype end, char* out)
{
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi16(0x20);
    const __m128i del = _mm_set1_epi16(0x7F);
    const __m128i quote = _mm_set1_epi16('"');
    const __m128i backslash = _mm_set1_epi16('\\');
    for (; i + 8 <= end; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // Signed, units of 0x8000 and above compare below a space too.
        const __m128i stops
            = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(units, space), _mm_cmpgt_epi16(units, del)),
                _mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)));
        const int stop = _mm_movemask_epi8(stops);
        // All eight are written; those from the first stop on are overwritten later.
        if (out)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (i - from)), _mm_packus_epi16(units, units));
        if (stop) return i - from + std::countr_zero(unsigned(stop)) / 2;
    }
#endif
    for (; i < end; ++i) {
        const char16_t c = src[i];
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        if (out) out[i - from] = char(c);
    }
    return i - from;
}

const char* shortEscape(char16_t c)
{
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    }
    return nullptr;
}

bool isSurrogatePair(const char16_t* src, qsizetype i, qsizetype n)
{
    return QChar::isHighSurrogate(src[i]) && i + 1 < n && QChar::isLowSurrogate(src[i + 1]);
}

// Books carry the bulk of the file, so their text goes straight from UTF-16 into the output
// instead of through a document tree or a UTF-8 copy: first measured, then written in place. The
// bytes are those of QString::toUtf8() escaped (a lone surrogate becomes '?', as there).
qsizetype escapedLength(const QString& text)
{
    const auto* src = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    qsizetype length = 2; // the quotes
    for (qsizetype i = 0; i < n;) {
        const qsizetype plain = plainAscii(src, i, n, nullptr);
        length += plain;
        i += plain;
        if (i == n) break;
        const char16_t c = src[i];
        if (c < 0x80) {
            length += shortEscape(c) ? 2 : 6;
        } else if (c < 0x800) {
            length += 2;
        } else if (isSurrogatePair(src, i, n)) {
            length += 4;
            ++i;
        } else {
            length += QChar::isSurrogate(c) ? 1 : 3;
        }
        ++i;
    }
    return length;
}

// Writes exactly escapedLength(text) bytes at `d`; returns the end of them.
char* writeEscaped(char* d, const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    const auto* src = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    *d++ = '"';
    for (qsizetype i = 0; i < n;) {
        const qsizetype plain = plainAscii(src, i, n, d);
        d += plain;
        i += plain;
        if (i == n) break;
        const char16_t c = src[i];
        if (c < 0x80) {
            if (const char* escape = shortEscape(c)) {
                *d++ = escape[0];
                *d++ = escape[1];
            } else {
                *d++ = '\\';
                *d++ = 'u';
                *d++ = '0';
                *d++ = '0';
                *d++ = hex[c >> 4];
                *d++ = hex[c & 0xF];
            }
        } else if (c < 0x800) {
            *d++ = char(0xC0 | (c >> 6));
            *d++ = char(0x80 | (c & 0x3F));
        } else if (isSurrogatePair(src, i, n)) {
            const char32_t u = QChar::surrogateToUcs4(c, src[i + 1]);
            *d++ = char(0xF0 | (u >> 18));
            *d++ = char(0x80 | ((u >> 12) & 0x3F));
            *d++ = char(0x80 | ((u >> 6) & 0x3F));
            *d++ = char(0x80 | (u & 0x3F));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            *d++ = '?';
        } else {
            *d++ = char(0xE0 | (c >> 12));
            *d++ = char(0x80 | ((c >> 6) & 0x3F));
            *d++ = char(0x80 | (c & 0x3F));
        }
        ++i;
    }
    *d++ = '"';
    return d;
}

// The fixed parts of the file around the books' own values.
constexpr char head[] = "{\"books\":[";
constexpr char bookKey[] = "{\"book\":";
constexpr char textKey[] = ",\"text\":";
constexpr char htmlKey[] = ",\"html\":";

// Threads that share the work of a large load or save. Apart from the global pool: Qt spreads a
// drawing on the GUI thread over that pool and waits for it, and a helper there takes books until
// none are left, seconds on a large library. Never destroyed: a save may still run at exit.
QThreadPool& stateThreads()
{
    static auto* pool = new ProcessMemory::TrackedPool;
    return *pool;
}

// Runs `work` on each element, spread over several threads once there are enough bytes to share.
template <typename List, typename Work> void forEach(qsizetype bytes, List& list, Work work)
{
    if (bytes < (qsizetype(1) << 20))
        std::for_each(list.begin(), list.end(), work);
    else
        SharedWork::forEach(
            list,
            [&work](auto& element) {
                ProcessMemory::reachThisThread();
                work(element);
            },
            stateThreads());
}

template <typename T> Decoded<T> at(Decoded<T> value, const QString& prefix)
{
    if (!value) return std::unexpected(DecodeError { prefix + value.error().path, value.error().reason });
    return value;
}

// A library entry as read: `book` and any value that is not a plain string stay in `small`,
// while the text and HTML strings are only marked, to be decoded once the whole file is known to
// be sound.
struct RawEntry {
    QJsonObject small;
    std::optional<JsonReader::StringSpan> text;
    std::optional<JsonReader::StringSpan> html;
};

// A book's text or HTML still to be checked.
struct PendingText {
    qsizetype book;
    bool html;
    JsonReader::StringSpan span;
    Decoded<void> result;
    quint64 checksum = 0;
};

Decoded<RawEntry> readEntry(JsonReader& reader)
{
    RawEntry entry;
    JsonObjectBuilder small;
    if (!reader.consume('{')) return reader.fail("expected an object");
    if (reader.consume('}')) return entry;
    do {
        if (!reader.peek('"')) return reader.fail("expected a key");
        auto key = reader.string();
        if (!key) return std::unexpected(key.error());
        if (!reader.consume(':')) return reader.fail("expected ':'");
        std::optional<JsonReader::StringSpan>* big = *key == QLatin1String("text") ? &entry.text
            : *key == QLatin1String("html")                                        ? &entry.html
                                                                                   : nullptr;
        if (big && reader.peek('"')) {
            auto span = reader.stringSpan();
            if (!span) return std::unexpected(span.error());
            *big = *span;
            // Any earlier value of the key is replaced.
            small.insert(std::move(*key), QJsonValue(QJsonValue::Undefined));
            continue;
        }
        auto value = reader.value(1);
        if (!value) return std::unexpected(value.error());
        if (big) big->reset();
        small.insert(std::move(*key), std::move(*value));
    } while (reader.consume(','));
    if (!reader.consume('}')) return reader.fail("expected ',' or '}'");
    entry.small = small.take();
    return entry;
}

// The entry with the text and HTML that are not plain strings; those that are come later.
Decoded<PersistedBook> decodeEntry(const RawEntry& raw, const QString& path)
{
    auto bookObject
        = Json::required(Json::optionalObject(raw.small, QStringLiteral("book")), QStringLiteral("book"));
    if (!bookObject) return at<PersistedBook>(std::unexpected(bookObject.error()), path + QLatin1Char('.'));
    auto book = Book::fromJson(*bookObject);
    if (!book) return at<PersistedBook>(std::unexpected(book.error()), path + QStringLiteral(".book."));
    PersistedBook entry { std::move(*book), QString(), QString() };
    if (!raw.text) {
        auto text
            = Json::required(Json::optionalString(raw.small, QStringLiteral("text")), QStringLiteral("text"));
        if (!text) return at<PersistedBook>(std::unexpected(text.error()), path + QLatin1Char('.'));
        entry.text = *text;
    }
    if (!raw.html) {
        auto html = Json::optionalString(raw.small, QStringLiteral("html"));
        if (!html) return at<PersistedBook>(std::unexpected(html.error()), path + QLatin1Char('.'));
        entry.html = html->value_or(QString());
    }
    return entry;
}

// An entry of the library array that this version cannot read: where its JSON lies.
struct UnreadEntry {
    qsizetype index;
    qsizetype start;
    qsizetype end;
    QString title;
    QString reason;
};

// Where each book read lies in the file, to keep it as stored should one of its strings fail.
struct ReadEntry {
    qsizetype index;
    qsizetype start;
    qsizetype end;
    QString title;
};

QString storedTitle(const RawEntry& raw)
{
    return raw.small.value(QStringLiteral("book")).toObject().value(QStringLiteral("title")).toString();
}

// The library array, read entry by entry; null reads as no books. An entry that is sound JSON
// but no book this version can read goes to `unread`.
Decoded<QList<PersistedBook>> readBooks(
    JsonReader& reader, QList<PendingText>& pending, QList<ReadEntry>& places, QList<UnreadEntry>& unread)
{
    QList<PersistedBook> books;
    if (reader.peek('n')) {
        auto null = reader.value(1);
        if (!null) return std::unexpected(null.error());
        return books;
    }
    if (!reader.consume('['))
        return std::unexpected(DecodeError { QStringLiteral("books"), QStringLiteral("expected an array") });
    if (reader.consume(']')) return books;
    do {
        const qsizetype index = books.size() + unread.size();
        const QString path = QStringLiteral("books[%1]").arg(index);
        reader.skipSpace();
        const qsizetype start = reader.offset();
        if (!reader.peek('{')) {
            auto value = reader.value(1);
            if (!value) return std::unexpected(value.error());
            unread.append(UnreadEntry {
                index, start, reader.offset(), {}, path + QStringLiteral(": expected an object") });
            continue;
        }
        auto raw = readEntry(reader);
        if (!raw) return std::unexpected(raw.error());
        auto entry = decodeEntry(*raw, path);
        if (!entry) {
            unread.append(
                UnreadEntry { index, start, reader.offset(), storedTitle(*raw), entry.error().message() });
            continue;
        }
        if (raw->text) pending.append(PendingText { books.size(), false, *raw->text, {} });
        if (raw->html) pending.append(PendingText { books.size(), true, *raw->html, {} });
        places.append(ReadEntry { index, start, reader.offset(), storedTitle(*raw) });
        books.append(std::move(*entry));
    } while (reader.consume(','));
    if (!reader.consume(']')) return reader.fail("expected ',' or ']'");
    return books;
}

// Checking the books' strings is most of a load, and each is independent of the others: a large
// library spreads them over several threads. They are decoded only when a book is opened.
Decoded<void> checkTexts(const QByteArray& json, const JsonReader& reader, QList<PendingText>& pending,
    QList<PersistedBook>& books, const std::shared_ptr<const TextSource>& source,
    QMap<qsizetype, QString>& failed)
{
    qsizetype bytes = 0;
    for (const PendingText& p : pending)
        bytes += p.span.close - p.span.start;
    forEach(bytes, pending, [&json, &reader](PendingText& p) {
        p.result = reader.check(p.span);
        p.checksum = textChecksum(QByteArrayView(json).sliced(p.span.start, p.span.close - p.span.start));
    });
    for (PendingText& p : pending) {
        if (!p.result) {
            failed.insert(p.book, p.result.error().message());
            continue;
        }
        (p.html ? books[p.book].html : books[p.book].text)
            = StoredText::inSource(source, p.span.start, p.span.close, p.checksum);
    }
    return {};
}

// A text already stored goes out from there, checked, rather than from the string held: its
// place is known and it costs no escaping.
qsizetype contentBytes(const StoredText::Parts& p)
{
    return p.source ? p.close - p.start : 2 * p.held.value_or(QString()).size();
}

// As a JSON string, with its quotes.
qsizetype stringLength(const StoredText::Parts& p)
{
    return p.source ? p.close - p.start + 2 : escapedLength(p.held.value_or(QString()));
}

// The settings a newer version may store in a form this one cannot read: each falls back to its
// default and is kept as stored.
const QStringList& keptSettingKeys()
{
    static const QStringList keys = { QStringLiteral("schedule"), QStringLiteral("goal"),
        QStringLiteral("speechRate"), QStringLiteral("speechVoiceID") };
    return keys;
}

} // namespace

bool KeptEntry::operator==(const KeptEntry& other) const
{
    auto bytes = [](const StoredText& text) -> std::optional<QByteArray> {
        const StoredText::Parts p = text.parts();
        if (!p.source) return std::nullopt;
        QByteArray out(p.close - p.start, Qt::Uninitialized);
        if (!p.readStored(out.data())) return std::nullopt;
        return out;
    };
    return index == other.index
        && (raw.parts().source == other.raw.parts().source ? raw.parts().start == other.raw.parts().start
                                                           : bytes(raw) == bytes(other.raw));
}

namespace StateCodec {

std::expected<Layout, QString> layout(const PersistedState& state)
{
    QJsonObject rest;
    QJsonArray days;
    for (const QDateTime& day : state.completedDays)
        days.append(Json::toReferenceSeconds(day));
    rest.insert(QStringLiteral("completedDays"), days);
    rest.insert(QStringLiteral("totalSeconds"), state.totalSeconds);
    rest.insert(QStringLiteral("schedule"), state.schedule.toJson());
    rest.insert(QStringLiteral("goal"), state.goal.toJson());
    QJsonObject offsets;
    for (auto it = state.audioOffsets.cbegin(); it != state.audioOffsets.cend(); ++it)
        offsets.insert(it.key(), it.value());
    rest.insert(QStringLiteral("audioOffsets"), offsets);
    rest.insert(QStringLiteral("speechRate"), state.speechRate);
    if (state.speechVoiceID) rest.insert(QStringLiteral("speechVoiceID"), *state.speechVoiceID);
    rest.insert(QStringLiteral("pageCountRule"), state.pageCountRule);
    if (!allFinite(rest)) return std::unexpected(QStringLiteral("a number is not finite"));

    // A setting kept as stored goes out in place of the default the state holds meanwhile.
    for (auto it = state.keptSettings.cbegin(); it != state.keptSettings.cend(); ++it)
        if (keptSettingKeys().contains(it.key())) rest.remove(it.key());

    Layout layout;
    layout.m_entries.reserve(state.books.size() + state.keptBooks.size());
    // An entry kept as stored goes back to its place among the others, as far as there are
    // enough before it.
    QList<const KeptEntry*> kept;
    for (const KeptEntry& k : state.keptBooks)
        if (!k.raw.isLost()) kept.append(&k);
    std::stable_sort(
        kept.begin(), kept.end(), [](const KeptEntry* a, const KeptEntry* b) { return a->index < b->index; });
    auto keptUpTo = kept.cbegin();
    // Each goes in once the entries before it fill the places before its own, so a run of them
    // stays together.
    auto putKept = [&](bool all) {
        for (; keptUpTo != kept.cend() && (all || (*keptUpTo)->index <= layout.m_entries.size());
             ++keptUpTo) {
            Layout::Entry e { nullptr, *keptUpTo, {}, (*keptUpTo)->raw.parts(), {} };
            layout.m_textBytes += e.text.close - e.text.start;
            layout.m_entries.append(std::move(e));
        }
    };
    for (const PersistedBook& entry : state.books) {
        putKept(false);
        const QJsonObject book = entry.book.toJson();
        if (!allFinite(book)) return std::unexpected(QStringLiteral("a book number is not finite"));
        Layout::Entry e { &entry, nullptr, compact(book), entry.text.parts(), entry.html.parts() };
        layout.m_textBytes += contentBytes(e.text) + contentBytes(e.html);
        layout.m_entries.append(std::move(e));
    }
    putKept(true);
    // Measuring is a pass over all the text held in memory; each book on its own, so a large
    // library spreads them over several threads.
    forEach(layout.m_textBytes, layout.m_entries, [](Layout::Entry& e) {
        if (e.kept) {
            e.length = e.text.close - e.text.start;
            return;
        }
        e.textLength = stringLength(e.text);
        e.htmlLength = stringLength(e.html);
        e.length = qstrlen(bookKey) + e.book.size() + qstrlen(textKey) + e.textLength + qstrlen(htmlKey)
            + e.htmlLength + 1;
    });
    qsizetype at = qstrlen(head);
    for (Layout::Entry& e : layout.m_entries) {
        if (!e.kept) {
            if (!e.text.source) layout.m_heldBytes += e.textLength;
            if (!e.html.source) layout.m_heldBytes += e.htmlLength;
        }
        if (&e != &layout.m_entries.constFirst()) ++e.length; // the comma before it
        e.at = at;
        at += e.length;
    }
    QByteArray members = compact(rest).sliced(1).chopped(1); // without its braces
    for (auto it = state.keptSettings.cbegin(); it != state.keptSettings.cend(); ++it) {
        if (!keptSettingKeys().contains(it.key())) continue;
        if (!members.isEmpty()) members += ',';
        members += '"' + it.key().toLatin1() + "\":" + it.value();
    }
    layout.m_tail = "]," + members + '}';
    layout.m_size = at + layout.m_tail.size();
    return layout;
}

std::expected<QByteArray, QString> Layout::record(const Entry& e, const std::shared_ptr<TextFile>& keep,
    const std::shared_ptr<const TextSource>& stateFile) const
{
    QByteArray bytes(e.length, Qt::Uninitialized);
    char* d = bytes.data();
    auto put = [&d](QByteArrayView piece) {
        std::memcpy(d, piece.data(), piece.size());
        d += piece.size();
    };
    // Stored bytes that changed where they are kept come from the state file if it still has
    // them, and are kept again as a string held in memory would be; if not, they are lost.
    auto stored
        = [&](const StoredText::Parts& p, const StoredText& into, char* out) -> std::expected<bool, QString> {
        if (!p.source) {
            into.markLost();
            return std::unexpected(QStringLiteral("a kept entry has no stored bytes"));
        }
        auto read = p.readStored(out);
        if (read) return false;
        if (stateFile && p.readFrom(*stateFile, out)) return true;
        into.markLost();
        return std::unexpected(read.error());
    };
    auto keepHeld = [&](QByteArrayView contents, const StoredText& into) {
        const quint64 checksum = textChecksum(contents);
        if (keep) {
            if (auto at = keep->append(contents)) {
                into.storedAt(keep, *at, *at + contents.size(), checksum);
                return true;
            }
        }
        return false;
    };
    // A string only held in memory is kept in `keep` too, to be read from there from now on.
    auto string = [&](const StoredText::Parts& p, const StoredText& into) -> std::expected<void, QString> {
        if (!p.source) {
            const char* end = writeEscaped(d, p.held.value_or(QString()));
            const QByteArrayView contents(d + 1, end - d - 2);
            d = const_cast<char*>(end);
            keepHeld(contents, into);
            return {};
        }
        *d = '"';
        auto recovered = stored(p, into, d + 1);
        if (!recovered) return std::unexpected(recovered.error());
        const QByteArrayView contents(d + 1, p.close - p.start);
        d += contents.size() + 1;
        *d++ = '"';
        if (*recovered && !keepHeld(contents, into))
            into.storedAt(TextSource::bytes(contents.toByteArray()), 0, contents.size(), p.checksum);
        return {};
    };
    if (&e != &m_entries.constFirst()) put(",");
    if (e.kept) {
        auto recovered = stored(e.text, e.kept->raw, d);
        if (!recovered) return std::unexpected(recovered.error());
        const QByteArrayView contents(d, e.text.close - e.text.start);
        if (*recovered && !keepHeld(contents, e.kept->raw))
            e.kept->raw.storedAt(
                TextSource::bytes(contents.toByteArray()), 0, contents.size(), e.text.checksum);
        return bytes;
    }
    put(bookKey);
    put(e.book);
    put(textKey);
    if (auto text = string(e.text, e.source->text); !text) return std::unexpected(text.error());
    put(htmlKey);
    if (auto html = string(e.html, e.source->html); !html) return std::unexpected(html.error());
    put("}");
    return bytes;
}

bool Layout::write(const Writer& write, QString* unreadable, const std::shared_ptr<TextFile>& keep,
    const std::shared_ptr<const TextSource>& stateFile) const
{
    if (!write(0, head)) return false;
    // Each book's record is made and handed out on its own, so the whole file is never held in
    // memory at once.
    std::atomic<bool> refused = false;
    forEach(m_textBytes, m_entries, [&](const Entry& e) {
        if (refused) return;
        const auto bytes = record(e, keep, stateFile);
        if (!bytes) {
            // Only the first to stop the writing tells why.
            if (!refused.exchange(true) && unreadable) *unreadable = bytes.error();
            return;
        }
        if (!write(e.at, *bytes)) refused = true;
    });
    return !refused && write(m_size - m_tail.size(), m_tail);
}

void Layout::written() const
{
    for (const Entry& e : m_entries) {
        qsizetype at = e.at + (&e != &m_entries.constFirst() ? 1 : 0);
        if (e.kept) {
            e.kept->raw.inStateFileAt(at);
            continue;
        }
        at += qstrlen(bookKey) + e.book.size() + qstrlen(textKey);
        e.source->text.inStateFileAt(at + 1);
        at += e.textLength + qstrlen(htmlKey);
        e.source->html.inStateFileAt(at + 1);
    }
}

std::expected<QByteArray, QString> encode(const PersistedState& state)
{
    auto laid = layout(state);
    if (!laid) return std::unexpected(laid.error());
    QByteArray out(laid->size(), Qt::Uninitialized);
    QString unreadable;
    const bool written = laid->write(
        [&out](qsizetype at, QByteArrayView bytes) {
            std::memcpy(out.data() + at, bytes.data(), bytes.size());
            return true;
        },
        &unreadable);
    if (!written) return std::unexpected(unreadable);
    return out;
}

std::optional<QByteArray> wholePart(const QByteArray& json)
{
    JsonReader reader(json);
    if (!reader.consume('{')) return std::nullopt;
    do {
        if (!reader.peek('"')) return std::nullopt;
        auto key = reader.string();
        if (!key || !reader.consume(':')) return std::nullopt;
        if (*key != QLatin1String("books")) {
            if (!reader.value(1)) return std::nullopt;
            continue;
        }
        if (!reader.consume('[')) return std::nullopt;
        // Each book ends a part that reads as a library once its list and object are closed.
        qsizetype whole = reader.offset();
        do {
            auto raw = readEntry(reader);
            if (!raw) break;
            auto entry = decodeEntry(*raw, QString());
            if (!entry) break;
            auto text = raw->text ? reader.check(*raw->text) : Decoded<void> {};
            if (!text) break;
            whole = reader.offset();
        } while (reader.consume(','));
        return json.left(whole) + "]}";
    } while (reader.consume(','));
    return std::nullopt;
}

Decoded<PersistedState> decode(const QByteArray& json)
{
    return decode(json, TextSource::bytes(json));
}

Decoded<PersistedState> decode(const QByteArray& json, std::shared_ptr<const TextSource> source)
{
    // The top level is read key by key so that the library's strings never enter a tree;
    // everything else is small and goes through the typed readers.
    JsonReader reader(json);
    if (!reader.consume('{'))
        return std::unexpected(DecodeError { QStringLiteral("file"), QStringLiteral("expected an object") });
    PersistedState state;
    JsonObjectBuilder rest;
    // Where each top-level value lies, to keep a setting as stored.
    QMap<QString, std::pair<qsizetype, qsizetype>> spans;
    QList<PendingText> pending;
    QList<ReadEntry> places;
    QList<UnreadEntry> unread;
    if (!reader.consume('}')) {
        do {
            if (!reader.peek('"')) return reader.fail("expected a key");
            auto key = reader.string();
            if (!key) return std::unexpected(key.error());
            if (!reader.consume(':')) return reader.fail("expected ':'");
            if (*key == QLatin1String("books")) {
                pending.clear();
                places.clear();
                unread.clear();
                auto books = readBooks(reader, pending, places, unread);
                if (!books) return std::unexpected(books.error());
                state.books = std::move(*books);
                continue;
            }
            reader.skipSpace();
            const qsizetype start = reader.offset();
            auto value = reader.value(1);
            if (!value) return std::unexpected(value.error());
            spans.insert(*key, { start, reader.offset() });
            rest.insert(std::move(*key), std::move(*value));
        } while (reader.consume(','));
        if (!reader.consume('}')) return reader.fail("expected ',' or '}'");
    }
    const QJsonObject top = rest.take();
    if (auto done = reader.end(); !done) return std::unexpected(done.error());
    QMap<qsizetype, QString> failed;
    if (auto texts = checkTexts(json, reader, pending, state.books, source, failed); !texts)
        return std::unexpected(texts.error());
    // A book with a string that does not decode is kept as stored like any other unreadable one.
    const QList<qsizetype> failedBooks = failed.keys();
    for (qsizetype i = failedBooks.size(); i-- > 0;) {
        const ReadEntry& place = places[failedBooks[i]];
        unread.append(
            UnreadEntry { place.index, place.start, place.end, place.title, failed[failedBooks[i]] });
        state.books.removeAt(failedBooks[i]);
    }
    for (const UnreadEntry& u : unread) {
        const QByteArrayView bytes = QByteArrayView(json).sliced(u.start, u.end - u.start);
        KeptEntry kept { u.index, StoredText::inSource(source, u.start, u.end, textChecksum(bytes)), u.title,
            u.reason };
        kept.raw.inStateFileAt(u.start);
        state.keptBooks.append(std::move(kept));
    }
    std::sort(state.keptBooks.begin(), state.keptBooks.end(),
        [](const KeptEntry& a, const KeptEntry& b) { return a.index < b.index; });
    auto keep = [&](const QString& key) {
        const auto span = spans.value(key);
        state.keptSettings.insert(key, json.sliced(span.first, span.second - span.first));
    };

    auto days = Json::optionalArray(top, QStringLiteral("completedDays"));
    if (!days) return std::unexpected(days.error());
    if (*days) {
        for (qsizetype i = 0; i < (*days)->size(); ++i) {
            auto day = Json::date((*days)->at(i), QStringLiteral("completedDays[%1]").arg(i));
            if (!day) return std::unexpected(day.error());
            state.completedDays.append(*day);
        }
    }
    auto total = Json::optionalNumber(top, QStringLiteral("totalSeconds"));
    if (!total) return std::unexpected(total.error());
    state.totalSeconds = total->value_or(0.0);
    // A setting this version can't read takes its default and is kept as stored; an absent one
    // takes its default.
    const auto readSetting = [&](const QString& key, const auto& fromJson, auto& into) {
        const auto object = Json::optionalObject(top, key);
        if (object && !*object) return;
        const auto value = object ? fromJson(**object) : std::unexpected(object.error());
        if (value)
            into = *value;
        else
            keep(key);
    };
    readSetting(QStringLiteral("schedule"), DailySchedule::fromJson, state.schedule);
    readSetting(QStringLiteral("goal"), ReadingGoal::fromJson, state.goal);
    auto offsets = Json::optionalObject(top, QStringLiteral("audioOffsets"));
    if (!offsets) return std::unexpected(offsets.error());
    if (*offsets) {
        for (auto it = (*offsets)->constBegin(); it != (*offsets)->constEnd(); ++it) {
            auto offset = Json::integer(it.value(), QStringLiteral("audioOffsets.") + it.key());
            if (!offset) return std::unexpected(offset.error());
            state.audioOffsets.insert(it.key(), *offset);
        }
    }
    auto rate = Json::optionalNumber(top, QStringLiteral("speechRate"));
    if (rate)
        state.speechRate = rate->value_or(1.0);
    else
        keep(QStringLiteral("speechRate"));
    // Counts from a library without a readable rule are taken for the oldest rule's, to be made again.
    const auto rule = Json::optionalInteger(top, QStringLiteral("pageCountRule"));
    state.pageCountRule = rule && *rule ? std::clamp<qint64>(**rule, 0, 1 << 20) : 0;
    auto voice = Json::optionalString(top, QStringLiteral("speechVoiceID"));
    if (voice)
        state.speechVoiceID = *voice;
    else
        keep(QStringLiteral("speechVoiceID"));
    return state;
}

} // namespace StateCodec
