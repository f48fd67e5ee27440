#ifndef ROOTDRIVER_H
#define ROOTDRIVER_H

class TendwellRoot;

// Runs a check of the service object as its own timer does: the root's
// repeating timer of that interval times out. No slot is called by name,
// and a pass started this way is the pass the service makes.
class RootDriver
{
public:
    // false when the root has no repeating timer of that interval.
    static bool daemonPass(TendwellRoot& root);
    static bool guiCheck(TendwellRoot& root);

private:
    static bool fire(TendwellRoot& root, int intervalMs);
};

#endif
