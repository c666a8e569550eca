#include "speech/SherpaOnnxApi.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <cstring>

namespace SherpaOnnxApi {

namespace {

std::optional<Functions> load()
{
#ifdef TOMELIO_SHERPA_ONNX_LIBRARY
    const QString installed
        = QCoreApplication::applicationDirPath() + QStringLiteral("/" TOMELIO_SHERPA_ONNX_INSTALLED);
    static QLibrary library(
        QFileInfo::exists(installed) ? installed : QStringLiteral(TOMELIO_SHERPA_ONNX_LIBRARY));
    if (!library.load()) return std::nullopt;
    Functions f {};
    bool complete = true;
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library.resolve(name));
        complete = complete && slot;
    };
    bind(f.getVersionStr, "SherpaOnnxGetVersionStr");
    bind(f.createOfflineTts, "SherpaOnnxCreateOfflineTts");
    bind(f.destroyOfflineTts, "SherpaOnnxDestroyOfflineTts");
    bind(f.sampleRate, "SherpaOnnxOfflineTtsSampleRate");
    bind(f.numSpeakers, "SherpaOnnxOfflineTtsNumSpeakers");
    bind(f.generate, "SherpaOnnxOfflineTtsGenerate");
    bind(f.destroyGeneratedAudio, "SherpaOnnxDestroyOfflineTtsGeneratedAudio");
    // The declared layouts hold for one release only.
    if (!complete || std::strcmp(f.getVersionStr(), expectedVersion) != 0) return std::nullopt;
    return f;
#else
    return std::nullopt;
#endif
}

} // namespace

const Functions* functions()
{
    static const std::optional<Functions> loaded = load();
    return loaded ? &*loaded : nullptr;
}

std::optional<QString> unsupportedReason()
{
    if (functions()) return std::nullopt;
    return QStringLiteral("Natural voices need the sherpa-onnx speech library %1, which is not installed.")
        .arg(QLatin1StringView(expectedVersion));
}

} // namespace SherpaOnnxApi
