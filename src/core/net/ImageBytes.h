#pragma once
#include <QByteArray>

namespace net {

// True when the bytes begin like a JPEG, PNG, GIF or WebP file.
bool looksLikeImage(const QByteArray& bytes);

} // namespace net
