#ifndef STATETRUST_H
#define STATETRUST_H

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QVector>

#include <sys/types.h>

class InitConfig;

// Whose word the published state may be: root's or the service user's, in
// a directory that no other user can change on the way from "/". Another
// user who owns a directory on that way could move the state aside (the
// service looks down) or put one of his own in its place (the service
// looks up with a process of his); either is a lie told to the operator.
class StateTrust
{
    Q_DECLARE_TR_FUNCTIONS(StateTrust)
public:
    // The configuration key naming the user the service runs as, when the
    // device runs it as another user than the package's.
    static constexpr char USER_KEY[] = "tendwellUser";

    // One directory on the way, as lstat(2) saw it.
    struct Step {
        QString path;
        int error = 0;      // errno of lstat; 0 when seen
        uid_t owner = 0;
        mode_t mode = 0;
    };

    // The trusted writers: root and the service's user.
    struct Writers {
        QString userName;   // as configured, or the package's user
        bool userKnown = false;
        uid_t userId = 0;

        bool trusts(uid_t owner) const { return owner == 0 || (userKnown && owner == userId); }
        // "root or tendwell (uid 998)", for the reasons.
        QString describe() const;
    };

    static Writers writers(const InitConfig& config);

    // Every directory from "/" down to directory (made absolute and
    // canonical as far as it exists), as it is now. A part that does not
    // exist ends the list.
    static QVector<Step> chain(const QString& directory);

    // Pure: true when nobody but the writers can change what the chain
    // leads to. A world- or group-writable directory is allowed only with
    // the sticky bit (others may add names but not move ours). A missing
    // part ends the chain without blame. reason says why not, for people.
    static bool chainTrusted(const QVector<Step>& steps, const Writers& writers, QString& reason);

    // Pure: whether a state file of this owner is the writers' word.
    static bool fileTrusted(uid_t fileOwner, const Writers& writers, QString& reason);
};

#endif
