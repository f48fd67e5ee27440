/*
 * Pins the time zone before the application object exists, then sets up translations and returns
 * run()'s result.
 */
#include "tendwellctl.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    TendwellCtl::pinLocalTimeZone();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tendwellctl"));
    TendwellCtl::setupTranslations(app);
    return TendwellCtl::run(QCoreApplication::arguments());
}
