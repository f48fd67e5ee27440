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
    <name>StatusCollector</name>
    <message>
        <source>Invalid PID text</source>
        <translation>Ungültiger PID-Text</translation>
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
    <name>TendwellCtl</name>
    <message>
        <source>Try &apos;tendwellctl --help&apos;.</source>
        <translation>Siehe &apos;tendwellctl --help&apos;.</translation>
    </message>
    <message>
        <source>Cannot read the configuration %1: %2</source>
        <translation>Die Konfiguration %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>keine reguläre Datei</translation>
    </message>
    <message>
        <source>Shows what the tendwell service does, reading only.

Commands:
  status [NAME...]  the supervised programs and the service&apos;s verdicts
  versions [APP]    the version registry
  metrics           the status in the Prometheus text format

Exit status: 0 the service runs and no program failed its last check,
3 the service does not run or a program failed its last check,
1 bad usage or an unreadable configuration.</source>
        <translation>Zeigt, was der Dienst tendwell tut, und liest dabei nur.

Befehle:
  status [NAME...]  die überwachten Programme und die Ergebnisse des Dienstes
  versions [APP]    das Versionsregister
  metrics           der Zustand im Prometheus-Textformat

Exit-Status: 0 der Dienst läuft und kein Programm ist bei seiner letzten Prüfung durchgefallen,
3 der Dienst läuft nicht oder ein Programm ist bei seiner letzten Prüfung durchgefallen,
1 falscher Aufruf oder nicht lesbare Konfiguration.</translation>
    </message>
    <message>
        <source>Print one JSON document.</source>
        <translation>Ein JSON-Dokument ausgeben.</translation>
    </message>
    <message>
        <source>status: also run the service&apos;s liveness test now.</source>
        <translation>status: zusätzlich jetzt die Lebendprüfung des Dienstes ausführen.</translation>
    </message>
    <message>
        <source>metrics: write &lt;dir&gt;/tendwell.prom atomically instead of printing.</source>
        <translation>metrics: &lt;dir&gt;/tendwell.prom atomar schreiben statt ausgeben.</translation>
    </message>
    <message>
        <source>dir</source>
        <translation>verzeichnis</translation>
    </message>
    <message>
        <source>status, versions or metrics</source>
        <translation>status, versions oder metrics</translation>
    </message>
    <message>
        <source>No command given.</source>
        <translation>Kein Befehl angegeben.</translation>
    </message>
    <message>
        <source>--check applies to status only.</source>
        <translation>--check gilt nur für status.</translation>
    </message>
    <message>
        <source>--textfile applies to metrics only.</source>
        <translation>--textfile gilt nur für metrics.</translation>
    </message>
    <message>
        <source>metrics takes no arguments.</source>
        <translation>metrics nimmt keine Argumente.</translation>
    </message>
    <message>
        <source>Unknown command: %1</source>
        <translation>Unbekannter Befehl: %1</translation>
    </message>
    <message>
        <source>versions takes at most one application name.</source>
        <translation>versions nimmt höchstens einen Anwendungsnamen.</translation>
    </message>
    <message>
        <source>metrics has no JSON form; use status --json.</source>
        <translation>metrics hat keine JSON-Form; status --json verwenden.</translation>
    </message>
    <message>
        <source>tendwellctl: cannot write %1/tendwell.prom: %2</source>
        <translation>tendwellctl: %1/tendwell.prom kann nicht geschrieben werden: %2</translation>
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
    <name>TextReport</name>
    <message>
        <source>in the future</source>
        <translation>in der Zukunft</translation>
    </message>
    <message numerus="yes">
        <source>%n s ago</source>
        <translation>
            <numerusform>vor %n s</numerusform>
            <numerusform>vor %n s</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n min ago</source>
        <translation>
            <numerusform>vor %n min</numerusform>
            <numerusform>vor %n min</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n h ago</source>
        <translation>
            <numerusform>vor %n h</numerusform>
            <numerusform>vor %n h</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n days ago</source>
        <translation>
            <numerusform>vor %n Tag</numerusform>
            <numerusform>vor %n Tagen</numerusform>
        </translation>
    </message>
    <message>
        <source>Service: running (PID %1) since %2</source>
        <translation>Dienst: läuft (PID %1) seit %2</translation>
    </message>
    <message>
        <source>Service: not running</source>
        <translation>Dienst: läuft nicht</translation>
    </message>
    <message>
        <source>Version: %1</source>
        <translation>Version: %1</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>Check record unreadable: %1</source>
        <translation>Prüfprotokoll nicht lesbar: %1</translation>
    </message>
    <message>
        <source>NAME</source>
        <translation>NAME</translation>
    </message>
    <message>
        <source>PID</source>
        <translation>PID</translation>
    </message>
    <message>
        <source>LAST VERDICT</source>
        <translation>LETZTES ERGEBNIS</translation>
    </message>
    <message>
        <source>LAST CHECK</source>
        <translation>LETZTE PRÜFUNG</translation>
    </message>
    <message>
        <source>LAST RESTART</source>
        <translation>LETZTER NEUSTART</translation>
    </message>
    <message>
        <source>RESTARTS</source>
        <translation>NEUSTARTS</translation>
    </message>
    <message>
        <source>NOW</source>
        <translation>JETZT</translation>
    </message>
    <message>
        <source>no PID file</source>
        <translation>keine PID-Datei</translation>
    </message>
    <message>
        <source>unreadable: %1</source>
        <translation>nicht lesbar: %1</translation>
    </message>
    <message>
        <source>invalid: &quot;%1&quot;</source>
        <translation>ungültig: „%1“</translation>
    </message>
    <message>
        <source>never checked</source>
        <translation>nie geprüft</translation>
    </message>
    <message>
        <source>passed</source>
        <translation>bestanden</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>fehlgeschlagen</translation>
    </message>
    <message>
        <source>running</source>
        <translation>läuft</translation>
    </message>
    <message>
        <source>not running</source>
        <translation>läuft nicht</translation>
    </message>
    <message>
        <source>APPLICATION</source>
        <translation>ANWENDUNG</translation>
    </message>
    <message>
        <source>VERSION</source>
        <translation>VERSION</translation>
    </message>
    <message>
        <source>BUILD</source>
        <translation>BUILD</translation>
    </message>
    <message>
        <source>PATH</source>
        <translation>PFAD</translation>
    </message>
    <message>
        <source>The registry holds an unreadable entry; the list ends before it.</source>
        <translation>Das Register enthält einen nicht lesbaren Eintrag; die Liste endet davor.</translation>
    </message>
</context>
</TS>
