#pragma once
// Reads a Word document (DOCX): title, plain text, word count and reader HTML.
#include "core/documents/DOCXBlock.h"
#include "core/documents/XmlReading.h"
#include "core/zip/ZipArchive.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <variant>

// tooLong: more output than maxOutputLength; tooComplex: XML past XmlReading's bounds;
// documentTypeDefinition: a document type with an internal subset.
enum class DOCXError {
    unreadableArchive,
    notDOCX,
    documentMissing,
    noParagraphs,
    tooLong,
    tooComplex,
    documentTypeDefinition
};

struct DOCXDocument {
    QString title;
    QString text;
    qint64 wordCount = 0;
    QString html;
};

namespace DOCXParser {

// The most characters a document may produce: its text, its reader HTML and a share for each
// paragraph kept, several times what the longest books need. A document that would produce more
// is refused rather than read into memory.
inline constexpr qsizetype maxOutputLength = qsizetype(64) << 20;
// What each paragraph kept costs beside its text, in characters: its join in the text, its tags
// in the HTML and the block that holds it until the document is put together. Without it a
// document of a million one-letter paragraphs would weigh a million letters.
inline constexpr qsizetype paragraphCost = 64;
// The most bytes one piece of the XML (a tag with its attributes, a run of text) may take: the
// XML reader holds a piece whole, in several times its size, until it ends.
inline constexpr qsizetype maxPieceBytes = qsizetype(16) << 20;
// Elements nested deeper than this, or a tag with too many attributes, refuse the document.
inline constexpr int maxDepth = XmlReading::maxDepth;

// Tests read with smaller limits.
struct Limits {
    qsizetype maxOutputLength = DOCXParser::maxOutputLength;
    qsizetype maxPieceBytes = DOCXParser::maxPieceBytes;
};

// A DOCXError, or the archive reader's error when "word/document.xml" cannot be read.
using Failure = std::variant<DOCXError, ZipError>;

std::expected<DOCXDocument, Failure> parse(const QString& filePath, const Limits& limits = {});

// The paragraphs with text of a document.xml; a malformed document yields those read so far.
// Fails with tooLong past maxOutputLength, with tooComplex past the XML bounds, with
// documentTypeDefinition for an internal subset.
std::expected<QList<DOCXBlock>, DOCXError> collectParagraphs(QByteArrayView xml, const Limits& limits = {});

} // namespace DOCXParser
