/*
 * Keeps a prediction of the device in plain maps, without touching a file or process. A caller
 * asks allows() first and then calls apply(), which trusts the step and checks none of its
 * arguments. The name sets are worked out anew from the PID files, the process table and the ps
 * mode at each call, so they describe the state after the last applied step. Files are keyed by
 * file name but judged by application name, so several files can count for one name.
 */
#include "devicemodel.h"

namespace {

// The kinds a write step may name; allows() refuses others, so isProbed() and the run meet just
// these.
const QStringList fileKinds{QStringLiteral("plain"), QStringLiteral("invalid"), QStringLiteral("private"),
                            QStringLiteral("link"), QStringLiteral("device"), QStringLiteral("fifo")};

} // namespace

// Takes the text before the first dot: "foo.pid" and "foo.2.pid" both give "foo", and a name
// without a dot is returned whole.
QString DeviceModel::appName(const QString& fileName)
{
    return fileName.section(QLatin1Char('.'), 0, 0);
}

QString DeviceModel::churnFileName(int serial)
{
    return QStringLiteral("worker-%1.pid").arg(churnPid(serial));
}

int DeviceModel::churnPid(int serial)
{
    // Far from the PIDs the other steps use, and never in the process table.
    return 20000 + serial;
}

bool DeviceModel::allows(const PropertyStep& step) const
{
    // Must come first: a missing word reads as an empty string or 0 below.
    if (!step.isWellFormed())
        return false;
    const QString verb = step.verb();
    // number() gives 0 for text that is no integer, so the test for a positive PID refuses that
    // too.
    if (verb == QLatin1String("write"))
        return fileKinds.contains(step.arg(1)) && step.number(2) > 0;
    if (verb == QLatin1String("remove"))
        return files.contains(step.arg(0));
    // The run deletes the target before it renames, so a rename onto itself would lose the file.
    if (verb == QLatin1String("rename") || verb == QLatin1String("copy"))
        return files.contains(step.arg(0)) && step.arg(0) != step.arg(1);
    if (verb == QLatin1String("spawn"))
        return step.number(0) > 0;
    if (verb == QLatin1String("exit") || verb == QLatin1String("zombie") || verb == QLatin1String("reuse"))
        return processes.contains(step.number(0));
    if (verb == QLatin1String("ps"))
        return QStringList{QStringLiteral("normal"), QStringLiteral("failing"), QStringLiteral("hanging")}
                .contains(step.arg(0));
    if (verb == QLatin1String("sudo"))
        return step.arg(0) == QLatin1String("ok") || step.arg(0) == QLatin1String("failing");
    if (verb == QLatin1String("churn"))
        return step.number(0) > 0;
    if (verb == QLatin1String("pass") || verb == QLatin1String("stop") || verb == QLatin1String("kill"))
        return serviceUp;
    if (verb == QLatin1String("cut"))
        return serviceUp
                && QStringList{QStringLiteral("ps"), QStringLiteral("sudo"), QStringLiteral("write")}.contains(step.arg(0))
                && step.number(1) > 0;
    // A start is allowed in either state; with the service up it stands for a second instance.
    return verb == QLatin1String("start");
}

void DeviceModel::apply(const PropertyStep& step)
{
    const QString verb = step.verb();
    if (verb == QLatin1String("write")) {
        files.insert(step.arg(0), {step.arg(1), step.number(2)});
    } else if (verb == QLatin1String("remove")) {
        files.remove(step.arg(0));
    } else if (verb == QLatin1String("rename")) {
        // take() removes the source entry before insert() stores it, replacing a target of that
        // name.
        files.insert(step.arg(1), files.take(step.arg(0)));
    } else if (verb == QLatin1String("copy")) {
        files.insert(step.arg(1), files.value(step.arg(0)));
    } else if (verb == QLatin1String("spawn")) {
        processes.insert(step.number(0), QStringLiteral("/usr/sbin/%1d --foreground").arg(step.arg(1)));
    } else if (verb == QLatin1String("exit")) {
        processes.remove(step.number(0));
    } else if (verb == QLatin1String("zombie")) {
        // "/usr/sbin/food --foreground" is cut to "/usr/sbin/food", then to "food", and stored as
        // "[food] <defunct>", the ending isRunning() looks for.
        const QString command = processes.value(step.number(0)).section(QLatin1Char(' '), 0, 0).section(QLatin1Char('/'), -1);
        processes.insert(step.number(0), QStringLiteral("[%1] <defunct>").arg(command));
    } else if (verb == QLatin1String("reuse")) {
        processes.insert(step.number(0), QStringLiteral("/usr/bin/unrelated --serve"));
    } else if (verb == QLatin1String("ps")) {
        ps = step.arg(0);
    } else if (verb == QLatin1String("sudo")) {
        sudoFails = step.arg(0) == QLatin1String("failing");
    } else if (verb == QLatin1String("churn")) {
        // The serial is not reset, so churned names do not repeat: two churns of 2 give workers
        // 20001 and 20002, then 20003 and 20004.
        for (const QString& name : churnFiles)
            files.remove(name);
        churnFiles.clear();
        for (int i = 0; i < step.number(0); ++i) {
            const QString name = churnFileName(++churnSerial);
            churnFiles << name;
            files.insert(name, {QStringLiteral("plain"), churnPid(churnSerial)});
        }
    } else if (verb == QLatin1String("stop") || verb == QLatin1String("kill") || verb == QLatin1String("cut")) {
        // A cut pass that never got to its cut is killed after it ends.
        serviceUp = false;
    } else if (verb == QLatin1String("start")) {
        serviceUp = true;
    }
}

QSet<QString> DeviceModel::supervisedNames() const
{
    QSet<QString> names;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        names.insert(appName(it.key()));
    return names;
}

bool DeviceModel::isProbed(const PidFile& file)
{
    return file.kind == QLatin1String("plain") || file.kind == QLatin1String("private")
            || file.kind == QLatin1String("link");
}

bool DeviceModel::isRunning(const QString& fileName) const
{
    // An unknown file name yields PID 0, which no allowed spawn puts in the table. Unless ps is
    // normal, nothing counts as running.
    const PidFile file = files.value(fileName);
    if (ps != QLatin1String("normal") || !processes.contains(file.pid))
        return false;
    const QString command = processes.value(file.pid);
    return command.contains(appName(fileName)) && !command.endsWith(QLatin1String("] <defunct>"));
}

// One probed file without its running daemon is enough to put the name in the set, whatever its
// other files say.
QSet<QString> DeviceModel::deadNames() const
{
    QSet<QString> names;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (isProbed(it.value()) && !isRunning(it.key()))
            names.insert(appName(it.key()));
    }
    return names;
}

QSet<QString> DeviceModel::liveNames() const
{
    QSet<QString> names;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (isProbed(it.value()))
            names.insert(appName(it.key()));
    }
    // The subtraction drops names with mixed files: if "foo.pid" runs and "foo.2.pid" does not,
    // "foo" is dead and not live.
    return names - deadNames();
}
