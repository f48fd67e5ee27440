// A bare Qt Core program with the service's two repeating timers: what the
// idle service is compared with.
#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTimer daemons;
    QTimer gui;
    daemons.start(120000);
    gui.start(30000);
    return app.exec();
}
