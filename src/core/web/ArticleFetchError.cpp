/*
 * Maps each failure kind to the sentence the user sees. A bad status names its code, the
 * transport's own description never appears, and a cancelled request gives an empty text because
 * it is not shown.
 */
#include "core/web/ArticleFetchError.h"

QString ArticleFetchError::message() const
{
    switch (m_kind) {
    case Kind::badStatus:
        // 401 and 403 both get the login hint; any other code except 404 falls through to the
        // generic text, e.g. 500 gives "The site returned an error (500)."
        if (m_status == 401 || m_status == 403)
            return QStringLiteral("The site wouldn't let Tomelio read that page (%1). It may need a login.")
                .arg(m_status);
        if (m_status == 404) return QStringLiteral("That page wasn't found (404). Check the link.");
        return QStringLiteral("The site returned an error (%1).").arg(m_status);
    case Kind::network:
        return QStringLiteral("Couldn't reach that address. Check the link and your connection.");
    case Kind::invalidURL:
        return QStringLiteral("That doesn't look like a web address.");
    case Kind::notHTML:
        return QStringLiteral("That link isn't a web page (it may be a PDF or another file). Download it and "
                              "add it as a file instead.");
    case Kind::tooLarge:
        return QStringLiteral("That page is too large to import.");
    case Kind::cancelled:
        return QString();
    }
    return QString();
}
