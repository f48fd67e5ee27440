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
        <source>content not shown: reached through a link</source>
        <translation>Inhalt nicht angezeigt: über einen Link erreicht</translation>
    </message>
    <message>
        <source>content not shown: not readable by others</source>
        <translation>Inhalt nicht angezeigt: für andere nicht lesbar</translation>
    </message>
    <message>
        <source>PID file cannot be handled, its name is not valid text:</source>
        <translation>PID-Datei kann nicht behandelt werden, ihr Name ist kein gültiger Text:</translation>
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
