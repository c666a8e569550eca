#pragma once
// Whether bytes begin like a JPEG, PNG, GIF or WebP image, or an SVG drawing.
#include <QByteArrayView>

namespace ImageSniffer {

// Looks at no more than the first 12 bytes.
bool isImage(QByteArrayView data);
// Whether the first element of the markup is an svg one, in any prefix, after at most a few
// kilobytes of declarations, comments and white space.
bool isSvg(QByteArrayView data);

} // namespace ImageSniffer
