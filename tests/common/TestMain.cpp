#include "features/session/ReaderScheme.h"
#include "features/session/ReaderWarmup.h"

#include <QApplication>
#include <QtTest/private/qabstracttestlogger_p.h>
#include <QtTest/private/qtestlog_p.h>
#include <QtTest/private/qtestresult_p.h>
#include <gmock/gmock.h>

namespace {

// QtTest reports every check to its loggers. This one turns each failed check (QVERIFY,
// QCOMPARE, their QTRY_ forms, QFAIL, wherever they run) into a failure of the running
// GoogleTest case; otherwise the check would only return from the function it is in.
class GoogleTestLogger final : public QAbstractTestLogger {
public:
    GoogleTestLogger()
        : QAbstractTestLogger(nullptr)
    {
    }

    void enterTestFunction(const char*) override { }
    void leaveTestFunction() override { }
    void addBenchmarkResult(const QBenchmarkResult&) override { }
    void addMessage(MessageTypes, const QString&, const char*, int) override { }

    void addIncident(IncidentTypes type, const char* description, const char* file, int line) override
    {
        switch (type) {
        case Pass:
        case XFail:
        case BlacklistedPass:
        case BlacklistedXFail:
            return;
        case Skip:
            // QSKIP ends the function but not the case; GTEST_SKIP is the way to skip.
            ADD_FAILURE_AT(file ? file : "", line) << "QSKIP in a GoogleTest case: " << description;
            return;
        case Fail:
        case XPass:
        case BlacklistedFail:
        case BlacklistedXPass:
            ADD_FAILURE_AT(file ? file : "", line) << description;
            return;
        }
    }
};

// Each case starts with QtTest's per-test state (failed flag, expected failure) cleared.
class QtTestStateReset final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { QTestResult::reset(); }
};

} // namespace

int main(int argc, char** argv)
{
    // Headless, whoever starts the tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ReaderScheme::registerScheme();
    ReaderWarmup::prepare();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TomelioTests"));
    QApplication::setApplicationName(QStringLiteral("TomelioTests"));
    ::testing::InitGoogleMock(&argc, argv);
    // Only the logger is added: QTestLog::startLogging is not called, so Qt's message handler
    // stays as it is and the app's warnings reach stderr as before.
    QTestLog::addLogger(new GoogleTestLogger);
    ::testing::UnitTest::GetInstance()->listeners().Append(new QtTestStateReset);
    return RUN_ALL_TESTS();
}
