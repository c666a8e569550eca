#pragma once
// A book text of exactly `total` cleaned characters in sentences that start every 50 characters.
#include <QStringList>

inline QString bookText(qint64 total)
{
    QStringList sentences;
    for (qint64 at = 0; at < total; at += 50) {
        // The last sentence runs to the end.
        const qint64 length = at + 50 >= total ? total - at : 49;
        sentences << u'A' + QString(length - 2, u'a') + u'.';
    }
    return sentences.join(u' ');
}
