/*
 * Tells images from other bytes by their opening bytes alone. isImage compares the first dozen
 * bytes with fixed signatures, while isSvg walks past a UTF-8 byte-order mark, white space,
 * declarations and comments to the first element's name. Neither looks beyond a fixed window, so a
 * file's head is enough for both.
 */
#include "core/documents/ImageSniffer.h"

namespace ImageSniffer {

bool isImage(QByteArrayView data)
{
    // The min keeps first() within the view; an empty view gives an empty head, and every test
    // below then fails.
    const QByteArrayView head = data.first(std::min<qsizetype>(data.size(), 12));
    if (head.startsWith("\xFF\xD8") || head.startsWith("\x89PNG") || head.startsWith("GIF")) return true;
    // WebP needs all 12 bytes: RIFF at the start and WEBP at bytes 8 to 11, with bytes 4 to 7 left
    // unchecked.
    return head.size() == 12 && head.first(4) == "RIFF" && head.sliced(8, 4) == "WEBP";
}

bool isSvg(QByteArrayView data)
{
    const QByteArrayView head = data.first(std::min<qsizetype>(data.size(), 4096));
    qsizetype at = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const auto isNameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-' || c == '.' || c == ':';
    };
    while (at < head.size()) {
        const char c = head[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++at;
            continue;
        }
        // Any other leading byte, or a '<' that is the window's last byte, means the markup does
        // not start with an element here.
        if (c != '<' || at + 1 >= head.size()) return false;
        const QByteArrayView rest = head.sliced(at);
        if (rest.startsWith("<?") || rest.startsWith("<!")) {
            // A declaration, an instruction, a comment or a document type without an internal subset.
            const QByteArrayView close = rest.startsWith("<?") ? "?>" : rest.startsWith("<!--") ? "-->" : ">";
            // A construct still unclosed inside the 4096-byte window gives false, so a very long
            // comment before the root makes the data not count as SVG.
            const qsizetype end = head.indexOf(close, at + 2);
            if (end < 0) return false;
            at = end + close.size();
            continue;
        }
        qsizetype nameEnd = at + 1;
        while (nameEnd < head.size() && isNameChar(head[nameEnd]))
            ++nameEnd;
        const QByteArrayView name = head.sliced(at + 1, nameEnd - at - 1);
        // With no colon, lastIndexOf gives -1 and the whole name stays: "svg:svg" and "SVG" match,
        // "svgx" does not, and a '<' followed by a space gives an empty name.
        const QByteArrayView local = name.sliced(name.lastIndexOf(':') + 1);
        return local.compare("svg", Qt::CaseInsensitive) == 0;
    }
    return false;
}

} // namespace ImageSniffer
