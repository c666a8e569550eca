#pragma once
// "Read something else": one row per offered book with its page and progress; a press reports
// the book's id.
#include "core/model/Book.h"

#include <QWidget>
#include <functional>

struct SwitchBookEntry {
    explicit SwitchBookEntry(const Book& book);

    QUuid id;
    QString title;
    QString subtitle;
    double progress = 0;
    QString progressLabel;
};

class SwitchBookView : public QWidget {
    Q_OBJECT
public:
    explicit SwitchBookView(const QList<SwitchBookEntry>& entries, QWidget* parent = nullptr);

    std::function<void(const QUuid& id)> onSelect = [](const QUuid&) {};
};
