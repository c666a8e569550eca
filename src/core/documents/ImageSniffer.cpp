#include "core/documents/ImageSniffer.h"

namespace ImageSniffer {

bool isImage(QByteArrayView data)
{
    const QByteArrayView head = data.first(std::min<qsizetype>(data.size(), 12));
    if (head.startsWith("\xFF\xD8") || head.startsWith("\x89PNG") || head.startsWith("GIF")) return true;
    return head.size() == 12 && head.first(4) == "RIFF" && head.sliced(8, 4) == "WEBP";
}

} // namespace ImageSniffer
