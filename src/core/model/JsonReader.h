#pragma once
// A JSON reader for the state file. The file holds every book's full text, and Qt's reader
// handles such long strings several times slower than the disk delivers them: this one copies
// unescaped runs straight through UTF-8 decoding, and lets the caller take the big strings
// as QString without going through a document tree. It accepts exactly standard JSON.
#include "core/model/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <utility>

// An object's members gathered in file order and made into a QJsonObject at once. QJsonObject
// keeps its keys sorted, so inserting them as they come costs time quadratic in their number
// when they come in descending order; sorted first, each insert lands at the end.
class JsonObjectBuilder {
public:
    // A later member of the same key replaces an earlier one; an undefined value removes it.
    void insert(QString key, QJsonValue value);
    QJsonObject take();

private:
    QList<std::pair<QString, QJsonValue>> m_members;
};

class JsonReader {
public:
    explicit JsonReader(const QByteArray& json);

    // One whole JSON document (a single value and nothing after it).
    static Decoded<QJsonValue> parse(const QByteArray& json);

    // The next value as a tree. Nesting deeper than a few hundred levels fails.
    Decoded<QJsonValue> value(int depth = 0);
    // The next value, which must be a string.
    Decoded<QString> string();
    // The next string value, checked for its end and skipped; decoded later with decode(), on any
    // thread while the reader's bytes live.
    struct StringSpan {
        qsizetype start = 0; // after the opening quote
        qsizetype close = 0; // at the closing quote
    };
    Decoded<StringSpan> stringSpan();
    Decoded<QString> decode(StringSpan span) const;
    // Fails on exactly the strings decode() fails on, without making the text.
    Decoded<void> check(StringSpan span) const;

    // Skips white space and tells whether the next character is `c`, without consuming it.
    bool peek(char c);
    // Skips white space and consumes `c` if it is next.
    bool consume(char c);
    // Fails unless only white space remains.
    Decoded<void> end();
    // Where the reader is: after skipSpace(), where the next value starts; after a value, where
    // it ended.
    qsizetype offset() const { return m_pos; }
    void skipSpace();

    std::unexpected<DecodeError> fail(const char* reason) const;

private:
    bool literal(const char* word);
    Decoded<QJsonValue> object(int depth);
    Decoded<QJsonValue> array(int depth);
    Decoded<QJsonValue> number();
    std::optional<unsigned> hex4();
    Decoded<QString> decodeUntil(qsizetype close);
    Decoded<void> checkUntil(qsizetype close);

    const unsigned char* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};
