#pragma once
// Whether bytes begin like a JPEG, PNG, GIF or WebP image.
#include <QByteArrayView>

namespace ImageSniffer {

// Looks at no more than the first 12 bytes.
bool isImage(QByteArrayView data);

} // namespace ImageSniffer
