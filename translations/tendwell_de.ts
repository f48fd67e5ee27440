<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>BaseDaemonRoot</name>
    <message>
        <source>The service is already running!</source>
        <translation>Der Dienst läuft bereits!</translation>
    </message>
</context>
<context>
    <name>StatusLine</name>
    <message>
        <source>daemons not checked yet</source>
        <translation>Daemons noch nicht geprüft</translation>
    </message>
    <message>
        <source>no daemons</source>
        <translation>keine Daemons</translation>
    </message>
    <message>
        <source>1 daemon</source>
        <translation>1 Daemon</translation>
    </message>
    <message>
        <source>%1 daemons</source>
        <translation>%1 Daemons</translation>
    </message>
    <message>
        <source>%1, all running</source>
        <translation>%1, alle laufen</translation>
    </message>
    <message>
        <source>%1, %2 not running (%3, restarted %4)</source>
        <translation>%1, davon %2 nicht aktiv (%3, neu gestartet %4)</translation>
    </message>
    <message>
        <source>GUI not checked yet</source>
        <translation>GUI noch nicht geprüft</translation>
    </message>
    <message>
        <source>GUI running</source>
        <translation>GUI läuft</translation>
    </message>
    <message>
        <source>GUI not running (restarted %1)</source>
        <translation>GUI läuft nicht (neu gestartet %1)</translation>
    </message>
    <message>
        <source>no valid GUI PID file</source>
        <translation>keine gültige GUI-PID-Datei</translation>
    </message>
    <message>
        <source>clock not checked yet</source>
        <translation>Uhr noch nicht geprüft</translation>
    </message>
    <message>
        <source>clock in step</source>
        <translation>Uhr stimmt</translation>
    </message>
    <message>
        <source>clock set from system time</source>
        <translation>Uhr nach Systemzeit gestellt</translation>
    </message>
    <message>
        <source>clock unreadable</source>
        <translation>Uhr nicht lesbar</translation>
    </message>
    <message>
        <source>%1 and %2 more</source>
        <translation>%1 und %2 weitere</translation>
    </message>
</context>
<context>
    <name>SystemdNotifier</name>
    <message>
        <source>Cannot notify the service manager: %1</source>
        <translation>Der Dienstverwalter kann nicht benachrichtigt werden: %1</translation>
    </message>
</context>
<context>
    <name>TendwellRoot</name>
    <message>
        <source>PID file %1 opening errror: %2</source>
        <translation>PID-Datei %1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Invalid PID file %1 (%2)</source>
        <translation>Ungültige PID-Datei %1 (%2)</translation>
    </message>
    <message>
        <source>The %1 is not run with pid %2</source>
        <translation>%1 läuft nicht mit PID %2</translation>
    </message>
    <message>
        <source>The orvanegui is not run</source>
        <translation>Die orvanegui läuft nicht</translation>
    </message>
</context>
</TS>
