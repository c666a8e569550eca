#pragma once
// Reads a Word document (DOCX): title, plain text, word count and reader HTML.
#include "core/documents/DOCXBlock.h"
#include "core/zip/ZipArchive.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <variant>

enum class DOCXError { unreadableArchive, notDOCX, documentMissing, noParagraphs };

struct DOCXDocument {
    QString title;
    QString text;
    qint64 wordCount = 0;
    QString html;
};

namespace DOCXParser {

// A DOCXError, or the archive reader's error when "word/document.xml" cannot be read.
using Failure = std::variant<DOCXError, ZipError>;

std::expected<DOCXDocument, Failure> parse(const QString& filePath);

// The paragraphs with text of a document.xml; a malformed document yields those read so far.
QList<DOCXBlock> collectParagraphs(const QByteArray& xml);

} // namespace DOCXParser
