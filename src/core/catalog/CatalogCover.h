#pragma once
// Fetches a catalogue cover image for the screens: only a 2xx answer whose bytes are an image,
// within a size cap and a time-out; any failure gives no cover.
#include "core/net/Cancellation.h"
#include "core/net/HttpSession.h"

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace CatalogCover {

inline constexpr qint64 maxBytes = 5000000;
inline constexpr std::chrono::milliseconds timeout { std::chrono::seconds(10) };

QCoro::Task<std::optional<QByteArray>> fetch(
    std::shared_ptr<net::HttpSession> session, QUrl url, net::Cancellation cancel = {});

} // namespace CatalogCover
