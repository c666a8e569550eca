#include "features/session/ReaderScheme.h"

#include <QApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    // Headless, whoever starts the tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ReaderScheme::registerScheme();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TomelioTests"));
    QApplication::setApplicationName(QStringLiteral("TomelioTests"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
