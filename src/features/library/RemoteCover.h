#pragma once

#include "core/net/Cancellation.h"

#include <QImage>
#include <QUrl>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

// A catalogue cover filling its rounded frame, or a plain tile until (or unless) it loads. The
// caller sizes it.
class RemoteCover : public QWidget {
public:
    RemoteCover(std::optional<QUrl> url, qreal cornerRadius, QWidget* parent);
    ~RemoteCover() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QCoro::Task<> load(QUrl url);

    qreal m_cornerRadius;
    QImage m_image;
    net::Cancellation m_cancel;
};
