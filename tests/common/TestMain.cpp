#include "features/session/ReaderScheme.h"

#include <QApplication>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    ReaderScheme::registerScheme();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TomelioTests"));
    QApplication::setApplicationName(QStringLiteral("TomelioTests"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
