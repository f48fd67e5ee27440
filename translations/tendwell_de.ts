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
<context>
    <name>VersionManager</name>
    <message>
        <source>The versions directory %1 does not allow replacing %2: it is rewritten in place</source>
        <translation>Das Versionsverzeichnis %1 erlaubt kein Ersetzen von %2: die Datei wird an Ort und Stelle überschrieben</translation>
    </message>
    <message>
        <source>%1 belongs to another user or group: it is rewritten in place</source>
        <translation>%1 gehört einem anderen Benutzer oder einer anderen Gruppe: die Datei wird an Ort und Stelle überschrieben</translation>
    </message>
</context>
</TS>
