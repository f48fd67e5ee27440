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
