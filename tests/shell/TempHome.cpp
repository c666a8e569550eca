// Points the user folders at a throw-away folder before anything reads them.
#include <QTemporaryDir>

namespace {
struct TempHome {
    QTemporaryDir dir;
    TempHome()
    {
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
    }
};
const TempHome home;
} // namespace
