#pragma once
// A book's text or reader HTML as the library holds it. The books' texts are nearly all of the
// stored state, and only the book being read needs its own: a text read from the state file stays
// there, as the JSON string it is written as, and is decoded each time it is asked for. A text no
// file holds yet is held as a string.
#include <QByteArray>
#include <QString>
#include <expected>
#include <memory>
#include <optional>

// Bytes that texts are read back from: a state file, or a copy of one in memory.
class TextSource {
public:
    virtual ~TextSource() = default;
    // The `size` bytes at `at` into `out`; fails when they can no longer be had as they were.
    virtual std::expected<void, QString> read(qsizetype at, qsizetype size, char* out) const = 0;

    // An open file, kept open on a descriptor of its own: a save that puts a new file in its
    // place leaves it readable. Reads fail once the file is changed in place. Nothing when the
    // descriptor cannot be had.
    static std::shared_ptr<const TextSource> file(int fd);
    static std::shared_ptr<const TextSource> bytes(QByteArray bytes);
};

class StoredText {
public:
    StoredText() = default;
    StoredText(QString text);
    // The JSON string whose contents (between its quotes) are [start, close) of `source`; the
    // caller has checked that it decodes.
    static StoredText inSource(std::shared_ptr<const TextSource> source, qsizetype start, qsizetype close);

    // The text; fails when its file can no longer be read.
    std::expected<QString, QString> read() const;
    // The text, or an empty one (with a warning) when it cannot be read.
    QString toString() const;
    bool isEmpty() const;

    // The same text, wherever each is held.
    bool operator==(const StoredText& other) const;
    bool operator==(const QString& text) const;

    // Shared by every copy of this text: where a save has just written it. Reads then come from
    // there, and the file it came from can go.
    void storedAt(std::shared_ptr<const TextSource> source, qsizetype start, qsizetype close) const;
    // Drops the string held in memory when a file holds the text too; every copy reads it back
    // from there afterwards.
    void dropHeld() const;

    // What the text is at this moment, for writing it out: the string held, if any, and else
    // where it is stored.
    struct Parts {
        std::optional<QString> held;
        std::shared_ptr<const TextSource> source;
        qsizetype start = 0;
        qsizetype close = 0;
    };
    Parts parts() const;

private:
    struct Data;
    std::shared_ptr<Data> d;
};
