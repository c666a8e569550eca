#pragma once
// The end-to-end self-test behind "--smoke": a coordinator of its own imports three fixture books,
// goes through a due session, a direct fire, a postpone, a second fire and a completion, and
// checks read-aloud chunking, the stored listening position and the page mapping. Everything it
// writes (state file, library folder, user defaults) lives in a temporary folder that is removed
// at the end, so the user's own library and settings are never touched.
#include "core/model/Calendar.h"

#include <QDateTime>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

namespace Smoke {

struct Options {
    // The folder "Tests/Fixtures" is read from; the working directory when empty.
    QString root;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
    std::function<Calendar()> calendar = [] { return Calendar::current(); };
};

struct Outcome {
    // On success the read-aloud line and the pass line; otherwise one "SMOKE FAIL " line.
    QStringList lines;
    int status = 1;
};

// The whole run; its temporary folder is gone when it returns.
QCoro::Task<Outcome> check(Options options = {});

// When the run postpones to: one hour ahead, but never past one minute before the end of the
// day, since a postpone must stay on the firing day. With less than a minute left, halfway to
// midnight.
QDateTime postponeTarget(const QDateTime& now, const Calendar& calendar);

// Runs the check, prints its lines to standard output and ends the application with its status.
QCoro::Task<> run();

} // namespace Smoke
