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
    <name>LogArchive</name>
    <message>
        <source>The log directory %1 cannot be opened: %2</source>
        <translation>Das Log-Verzeichnis %1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>The log archive %1 is a symbolic link; no log file was moved</source>
        <translation>Das Log-Archiv %1 ist ein symbolischer Link; keine Logdatei wurde verschoben</translation>
    </message>
    <message>
        <source>The log archive %1 is not a directory; no log file was moved</source>
        <translation>Das Log-Archiv %1 ist kein Verzeichnis; keine Logdatei wurde verschoben</translation>
    </message>
    <message>
        <source>The log archive %1 cannot be opened: %2; no log file was moved</source>
        <translation>Das Log-Archiv %1 kann nicht geöffnet werden: %2; keine Logdatei wurde verschoben</translation>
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
