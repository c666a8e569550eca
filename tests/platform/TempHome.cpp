// Points the user folders at a throw-away folder before anything reads them.
#include <QTemporaryDir>

#include <optional>

namespace {
struct TempHome {
    std::optional<QTemporaryDir> dir;
    TempHome()
    {
        // A death test's child runs this again and ends without removing anything: it uses its
        // parent's folder, which outlives it.
        if (qEnvironmentVariableIsSet("TOMELIO_TEST_TEMP_HOME")) return;
        dir.emplace();
        qputenv("TOMELIO_TEST_TEMP_HOME", dir->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir->path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (dir->path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (dir->path() + "/cache").toUtf8());
    }
};
const TempHome home;
} // namespace
