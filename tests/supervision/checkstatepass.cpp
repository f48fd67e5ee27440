// Makes the check-state file calls of the service's passes, in the order
// the service makes them, for a test that kills it at each system call.
// Usage: checkstatepass <watcher.dat> <restart log> <passes> [<more daemons>]
// Each program whose name is listed in DEAD counts as dead, and so does
// every tenth of the more daemons (named more0001 on, checked after the
// others): its error time is saved, then "<section> <time>" is appended to
// the restart log, as the restart would follow.

#include "checkstatefile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QStringList>

namespace {

QStringList daemons{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("delta"),
                    QStringLiteral("epsilon"), QStringLiteral("gamma")};
QSet<QString> dead{QStringLiteral("beta"), QStringLiteral("delta"), QStringLiteral("GUI")};

bool restart(const QString& log, const QString& section, const QString& when)
{
    QFile file(log);
    const QByteArray line = (section + QLatin1Char(' ') + when + QLatin1Char('\n')).toUtf8();
    return file.open(QIODevice::Append) && file.write(line) == line.size() && file.flush();
}

bool check(CheckStateFile& state, const QString& path, const QString& log, const QString& section)
{
    QString error;
    const QString started = QDateTime::currentDateTime().toString(Qt::ISODate);
    state.record(path, section, {{QLatin1String(CheckStateFile::LAST_CHECK_KEY), started}}, &error);
    if (!dead.contains(section))
        return true;
    const QString failed = QDateTime::currentDateTime().toString(Qt::ISODate);
    if (!state.save(path, section, {{QLatin1String(CheckStateFile::LAST_ERROR_KEY), failed}}, &error))
        return false;
    return restart(log, section, failed);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 5)
        return 2;
    const int more = args.size() == 5 ? args.at(4).toInt() : 0;
    for (int i = 1; i <= more; ++i) {
        daemons << QStringLiteral("more%1").arg(i, 4, 10, QLatin1Char('0'));
        if (i % 10 == 0)
            dead.insert(daemons.last());
    }
    const QString path = args.at(1);
    const QString log = args.at(2);
    // As the service does at start.
    CheckStateFile::removeStaleTemporaries(path);
    CheckStateFile state;
    QSet<QString> supervised(daemons.cbegin(), daemons.cend());
    supervised.insert(QStringLiteral("GUI"));
    for (int pass = 0; pass < args.at(3).toInt(); ++pass) {
        if (!check(state, path, log, QStringLiteral("GUI")))
            return 1;
        state.setSupervised(supervised);
        for (const QString& daemon : daemons) {
            if (!check(state, path, log, daemon))
                return 1;
        }
        QString error;
        if (!state.commit(path, &error))
            return 1;
    }
    return 0;
}
