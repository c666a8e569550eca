/*
 * Checks only the leading bytes against fixed signatures; the WebP test needs twelve bytes.
 */
#include "core/net/ImageBytes.h"

namespace net {

bool looksLikeImage(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xD8") || bytes.startsWith("\x89PNG") || bytes.startsWith("GIF")) return true;
    return bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
}

} // namespace net
