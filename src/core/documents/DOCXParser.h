#pragma once
// Reads a Word document (DOCX): title, plain text, word count and reader HTML.
#include "core/documents/DOCXBlock.h"
#include "core/zip/ZipArchive.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <variant>

enum class DOCXError { unreadableArchive, notDOCX, documentMissing, noParagraphs, tooLong };

struct DOCXDocument {
    QString title;
    QString text;
    qint64 wordCount = 0;
    QString html;
};

namespace DOCXParser {

// The most characters a document's paragraphs may hold, several times the longest books; a
// document that holds more is refused rather than read into memory.
inline constexpr qsizetype maxTextLength = qsizetype(32) << 20;
// The most bytes one piece of the XML (a tag with its attributes, a run of text) may take: the
// XML reader holds a piece whole, in several times its size, until it ends.
inline constexpr qsizetype maxPieceBytes = qsizetype(16) << 20;
// Elements nested deeper than this end the reading as malformed XML does.
inline constexpr int maxDepth = 512;

// A DOCXError, or the archive reader's error when "word/document.xml" cannot be read.
using Failure = std::variant<DOCXError, ZipError>;

std::expected<DOCXDocument, Failure> parse(const QString& filePath);

// The paragraphs with text of a document.xml; a malformed document yields those read so far.
// Fails with tooLong past maxTextLength.
std::expected<QList<DOCXBlock>, DOCXError> collectParagraphs(QByteArrayView xml);

} // namespace DOCXParser
