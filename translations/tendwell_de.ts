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
    <name>CheckStateFile</name>
    <message>
        <source>Cannot examine %1: %2</source>
        <translation>%1 kann nicht untersucht werden: %2</translation>
    </message>
    <message>
        <source>Check-state file %1 is a symbolic link of user %2; it is not followed</source>
        <translation>Die Prüfstatusdatei %1 ist ein symbolischer Link des Benutzers %2; ihm wird nicht gefolgt</translation>
    </message>
    <message>
        <source>Check-state file %1 leads through too many symbolic links</source>
        <translation>Die Prüfstatusdatei %1 führt über zu viele symbolische Links</translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation>%1 kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Check-state file %1 is not a regular file</source>
        <translation>Die Prüfstatusdatei %1 ist keine reguläre Datei</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>larger than %1 bytes</source>
        <translation>größer als %1 Bytes</translation>
    </message>
    <message>
        <source>Check-state file %1 cannot be used: %2</source>
        <translation>Die Prüfstatusdatei %1 ist nicht verwendbar: %2</translation>
    </message>
    <message>
        <source>Cannot sync %1: %2</source>
        <translation>%1 kann nicht synchronisiert werden: %2</translation>
    </message>
    <message>
        <source>Check-state file %1 cannot be used (%2) nor kept aside: %3</source>
        <translation>Die Prüfstatusdatei %1 ist nicht verwendbar (%2) und kann nicht beiseitegelegt werden: %3</translation>
    </message>
    <message>
        <source>Check-state file %1 cannot be used (%2); kept as %3, a new one is started</source>
        <translation>Die Prüfstatusdatei %1 ist nicht verwendbar (%2); aufbewahrt als %3, eine neue wird angelegt</translation>
    </message>
    <message>
        <source>Cannot create a temporary file in %1: %2</source>
        <translation>In %1 kann keine temporäre Datei angelegt werden: %2</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Removed %1, left behind by an interrupted save</source>
        <translation>%1 entfernt, Rest eines abgebrochenen Speicherns</translation>
    </message>
    <message>
        <source>Cannot remove %1: %2</source>
        <translation>%1 kann nicht entfernt werden: %2</translation>
    </message>
</context>
<context>
    <name>CheckStateSections</name>
    <message>
        <source>section header without closing bracket: %1</source>
        <translation>Abschnittskopf ohne schließende Klammer: %1</translation>
    </message>
    <message>
        <source>line is neither a key nor a comment: %1</source>
        <translation>Zeile ist weder Schlüssel noch Kommentar: %1</translation>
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
