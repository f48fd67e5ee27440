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
</context>
<context>
    <name>StatusCollector</name>
    <message>
        <source>no runtime state of this configuration&apos;s service</source>
        <translation>kein Laufzeitzustand des Dienstes dieser Konfiguration</translation>
    </message>
    <message>
        <source>runtime state not trusted: %1</source>
        <translation>Laufzeitzustand nicht vertrauenswürdig: %1</translation>
    </message>
    <message>
        <source>the runtime state is from an earlier boot</source>
        <translation>der Laufzeitzustand stammt von einem früheren Systemstart</translation>
    </message>
    <message>
        <source>process %1 that published the runtime state has ended</source>
        <translation>Prozess %1, der den Laufzeitzustand veröffentlichte, ist beendet</translation>
    </message>
    <message>
        <source>process %1 does not belong to the runtime state&apos;s owner</source>
        <translation>Prozess %1 gehört nicht dem Eigentümer des Laufzeitzustands</translation>
    </message>
    <message>
        <source>the program of process %1 cannot be read</source>
        <translation>das Programm von Prozess %1 kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>process %1 runs %2, not the service</source>
        <translation>Prozess %1 führt %2 aus, nicht den Dienst</translation>
    </message>
    <message>
        <source>Invalid PID text</source>
        <translation>Ungültiger PID-Text</translation>
    </message>
    <message>
        <source>no PID file</source>
        <translation>keine PID-Datei</translation>
    </message>
    <message>
        <source>whether process %1 that published the runtime state runs cannot be told: /proc does not show it to this user</source>
        <translation>ob Prozess %1, der den Laufzeitzustand veröffentlicht hat, läuft, lässt sich nicht sagen: /proc zeigt ihn diesem Benutzer nicht</translation>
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
        <source>, 1 not probed (ps failed)</source>
        <translation>, 1 nicht geprüft (ps fehlgeschlagen)</translation>
    </message>
    <message>
        <source>, %1 not probed (ps failed)</source>
        <translation>, %1 nicht geprüft (ps fehlgeschlagen)</translation>
    </message>
    <message>
        <source>, 1 invalid PID file</source>
        <translation>, 1 ungültige PID-Datei</translation>
    </message>
    <message>
        <source>, %1 invalid PID files</source>
        <translation>, %1 ungültige PID-Dateien</translation>
    </message>
    <message>
        <source>no valid GUI PID file</source>
        <translation>keine gültige GUI-PID-Datei</translation>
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
        <source>GUI not probed (ps failed)</source>
        <translation>GUI nicht geprüft (ps fehlgeschlagen)</translation>
    </message>
    <message>
        <source>invalid GUI PID file</source>
        <translation>ungültige GUI-PID-Datei</translation>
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
    <name>StatusTable</name>
    <message>
        <source>crash loop</source>
        <translation>Absturzschleife</translation>
    </message>
    <message>
        <source>stale</source>
        <translation>veraltet</translation>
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
        <source>probe error</source>
        <translation>Prüffehler</translation>
    </message>
    <message>
        <source>invalid</source>
        <translation>ungültig</translation>
    </message>
    <message>
        <source>unchecked</source>
        <translation>ungeprüft</translation>
    </message>
    <message>
        <source>future</source>
        <translation>Zukunft</translation>
    </message>
    <message>
        <source>%1s ago</source>
        <translation>vor %1 s</translation>
    </message>
    <message>
        <source>%1m ago</source>
        <translation>vor %1 min</translation>
    </message>
    <message>
        <source>%1h ago</source>
        <translation>vor %1 h</translation>
    </message>
    <message>
        <source>%1d ago</source>
        <translation>vor %1 T</translation>
    </message>
    <message>
        <source>%1s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1m %2s</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1h %2m</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1d %2h</source>
        <translation>%1 T %2 h</translation>
    </message>
    <message>
        <source>NAME</source>
        <translation>NAME</translation>
    </message>
    <message>
        <source>STATE</source>
        <translation>ZUSTAND</translation>
    </message>
    <message>
        <source>PID</source>
        <translation>PID</translation>
    </message>
    <message>
        <source>UPTIME</source>
        <translation>LAUFZEIT</translation>
    </message>
    <message>
        <source>LAST CHECK</source>
        <translation>LETZTE PRÜFUNG</translation>
    </message>
    <message>
        <source>RESTARTS</source>
        <translation>NEUSTARTS</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>%1 (%2/h)</source>
        <translation>%1 (%2/h)</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>PID file unreadable (%1)</source>
        <translation>PID-Datei nicht lesbar (%1)</translation>
    </message>
    <message>
        <source>other file type</source>
        <translation>anderer Dateityp</translation>
    </message>
    <message>
        <source>directory</source>
        <translation>Verzeichnis</translation>
    </message>
    <message>
        <source>FIFO</source>
        <translation>FIFO</translation>
    </message>
    <message>
        <source>character device</source>
        <translation>zeichenorientiertes Gerät</translation>
    </message>
    <message>
        <source>block device</source>
        <translation>blockorientiertes Gerät</translation>
    </message>
    <message>
        <source>socket</source>
        <translation>Socket</translation>
    </message>
    <message>
        <source>PID file is not a regular file but a %1; not opened</source>
        <translation>PID-Datei ist keine reguläre Datei, sondern: %1; nicht geöffnet</translation>
    </message>
    <message>
        <source>PID file reached through another user&apos;s link; not read</source>
        <translation>PID-Datei über den Link eines anderen Benutzers erreicht; nicht gelesen</translation>
    </message>
    <message>
        <source>invalid PID text (not shown)</source>
        <translation>ungültiger PID-Text (nicht angezeigt)</translation>
    </message>
    <message>
        <source>invalid PID text &quot;%1&quot;</source>
        <translation>ungültiger PID-Text &quot;%1&quot;</translation>
    </message>
    <message>
        <source>PID file name is not text</source>
        <translation>Name der PID-Datei ist kein Text</translation>
    </message>
    <message>
        <source>probe error: ps could not be started</source>
        <translation>Prüffehler: ps konnte nicht gestartet werden</translation>
    </message>
    <message>
        <source>probe error: ps did not finish and was stopped</source>
        <translation>Prüffehler: ps wurde nicht fertig und wurde beendet</translation>
    </message>
    <message>
        <source>probe error: ps printed nothing</source>
        <translation>Prüffehler: ps gab nichts aus</translation>
    </message>
    <message>
        <source>restart failed (%1)</source>
        <translation>Neustart fehlgeschlagen (%1)</translation>
    </message>
    <message>
        <source>restart failed (%1): %2</source>
        <translation>Neustart fehlgeschlagen (%1): %2</translation>
    </message>
    <message>
        <source>restart ended by signal %1</source>
        <translation>Neustart durch Signal %1 beendet</translation>
    </message>
    <message>
        <source>restart ended by signal %1: %2</source>
        <translation>Neustart durch Signal %1 beendet: %2</translation>
    </message>
    <message>
        <source>restart could not be run</source>
        <translation>Neustart konnte nicht ausgeführt werden</translation>
    </message>
    <message>
        <source>restart could not be run: %1</source>
        <translation>Neustart konnte nicht ausgeführt werden: %1</translation>
    </message>
</context>
<context>
    <name>TendwellCtl</name>
    <message>
        <source>Try &apos;tendwellctl help&apos;.</source>
        <translation>Siehe &apos;tendwellctl help&apos;.</translation>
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
        <source>tendwellctl status [--json] [--check] [--quiet] [--no-color] [NAME...]
    The service and each supervised program, as the service last found them.
    Exit status: 0 all well, 3 service down or a program with a problem,
    4 no such program or the service&apos;s state cannot be told.
</source>
        <translation>tendwellctl status [--json] [--check] [--quiet] [--no-color] [NAME...]
    Der Dienst und jedes überwachte Programm, wie der Dienst sie zuletzt vorfand.
    Exit-Status: 0 alles gut, 3 Dienst läuft nicht oder ein Programm hat ein Problem,
    4 kein solches Programm oder der Zustand des Dienstes ist nicht feststellbar.
</translation>
    </message>
    <message>
        <source>tendwellctl versions [--json] [APPLICATION]
    The entries of the version registry.
</source>
        <translation>tendwellctl versions [--json] [APPLICATION]
    Die Einträge des Versionsregisters.
</translation>
    </message>
    <message>
        <source>tendwellctl metrics [--textfile DIR] [--quiet]
    The status in the Prometheus text format, or written to DIR/tendwell.prom.
</source>
        <translation>tendwellctl metrics [--textfile DIR] [--quiet]
    Der Zustand im Prometheus-Textformat, oder nach DIR/tendwell.prom geschrieben.
</translation>
    </message>
    <message>
        <source>tendwellctl help [COMMAND]
    This text, or the synopsis of one command.
</source>
        <translation>tendwellctl help [COMMAND]
    Dieser Text, oder die Kurzbeschreibung eines Befehls.
</translation>
    </message>
    <message>
        <source>Usage: tendwellctl COMMAND [OPTIONS] [ARGUMENTS]
Reads what the tendwell service publishes; changes nothing.

</source>
        <translation>Aufruf: tendwellctl BEFEHL [OPTIONEN] [ARGUMENTE]
Liest, was der Dienst tendwell veröffentlicht; ändert nichts.

</translation>
    </message>
    <message>
        <source>
Options:
  --json          one JSON document (status, versions)
  --check         status: also run the service&apos;s liveness test now
  --textfile DIR  metrics: write DIR/tendwell.prom atomically
  --quiet         print nothing; the exit status tells
  --no-color      no colours or symbols (also NO_COLOR)
  -h, --help      this text
  -V, --version   the version
Exit status 1: bad usage or an unreadable configuration.
</source>
        <translation>
Optionen:
  --json          ein JSON-Dokument (status, versions)
  --check         status: zusätzlich jetzt die Lebendprüfung des Dienstes ausführen
  --textfile DIR  metrics: DIR/tendwell.prom atomar schreiben
  --quiet         nichts ausgeben; der Exit-Status sagt es
  --no-color      keine Farben oder Symbole (auch NO_COLOR)
  -h, --help      dieser Text
  -V, --version   die Version
Exit-Status 1: falscher Aufruf oder nicht lesbare Konfiguration.
</translation>
    </message>
    <message>
        <source>Unknown option: %1</source>
        <translation>Unbekannte Option: %1</translation>
    </message>
    <message>
        <source>Missing value after --%1.</source>
        <translation>Wert nach --%1 fehlt.</translation>
    </message>
    <message>
        <source>No command given.</source>
        <translation>Kein Befehl angegeben.</translation>
    </message>
    <message>
        <source>Unknown command: %1</source>
        <translation>Unbekannter Befehl: %1</translation>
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
        <source>tendwellctl: no such program: %1</source>
        <translation>tendwellctl: kein solches Programm: %1</translation>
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
    <message>
        <source>tendwellctl versions [--json] [--quiet] [APPLICATION]
    The entries of the version registry.
    Exit status: 0 read, 4 the directory or the entry asked for
    missing or unreadable.
</source>
        <translation>tendwellctl versions [--json] [--quiet] [APPLICATION]
    Die Einträge des Versionsregisters.
    Exit-Status: 0 gelesen, 4 das Verzeichnis oder der erfragte Eintrag
    fehlt oder ist nicht lesbar.
</translation>
    </message>
    <message>
        <source>tendwellctl: no entry for %1 in the registry</source>
        <translation>tendwellctl: kein Eintrag für %1 im Register</translation>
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
    <name>TextReport</name>
    <message>
        <source>Service: running (PID %1) since %2 (%3)</source>
        <translation>Dienst: läuft (PID %1) seit %2 (%3)</translation>
    </message>
    <message>
        <source>Service: not running (%1)</source>
        <translation>Dienst: läuft nicht (%1)</translation>
    </message>
    <message>
        <source>Service: unknown (%1)</source>
        <translation>Dienst: unbekannt (%1)</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>Version: %1</source>
        <translation>Version: %1</translation>
    </message>
    <message>
        <source>Log: %1</source>
        <translation>Log: %1</translation>
    </message>
    <message>
        <source>Check record unreadable: %1</source>
        <translation>Prüfprotokoll nicht lesbar: %1</translation>
    </message>
    <message>
        <source>Last known verdicts from the check record; stale, restarts unknown.</source>
        <translation>Letzte bekannte Ergebnisse aus dem Prüfprotokoll; veraltet, Neustarts unbekannt.</translation>
    </message>
    <message>
        <source>%1 programs left out by the service to keep its state small.</source>
        <translation>%1 Programme vom Dienst ausgelassen, um seinen Zustand klein zu halten.</translation>
    </message>
    <message>
        <source>NOW</source>
        <translation>JETZT</translation>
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
        <source>%1: %2</source>
        <translation>%1: %2</translation>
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
        <source>Unreadable entry: %1</source>
        <translation>Nicht lesbarer Eintrag: %1</translation>
    </message>
    <message>
        <source>The registry is empty.</source>
        <translation>Das Register ist leer.</translation>
    </message>
    <message>
        <source>Service: running, checks overdue since %1; PID %2 since %3</source>
        <translation>Dienst: läuft, Prüfungen überfällig seit %1; PID %2 seit %3</translation>
    </message>
    <message>
        <source>Service: not running (%1), down since its last sign of life at %2</source>
        <translation>Dienst: läuft nicht (%1), ausgefallen seit dem letzten Lebenszeichen am %2</translation>
    </message>
    <message>
        <source>Configuration: %1 is missing; the built-in paths are used.</source>
        <translation>Konfiguration: %1 fehlt; es gelten die eingebauten Pfade.</translation>
    </message>
    <message>
        <source>LAST KNOWN</source>
        <translation>ZULETZT BEKANNT</translation>
    </message>
    <message>
        <source>PID %1</source>
        <translation>PID %1</translation>
    </message>
    <message>
        <source>Cannot read the versions directory %1: %2</source>
        <translation>Das Versionsverzeichnis %1 ist nicht lesbar: %2</translation>
    </message>
</context>
<context>
    <name>TextfileWriter</name>
    <message>
        <source>the directory is writable by others</source>
        <translation>das Verzeichnis ist für andere beschreibbar</translation>
    </message>
</context>
<context>
    <name>VersionManager</name>
    <message>
        <source>not a regular file</source>
        <translation>keine reguläre Datei</translation>
    </message>
    <message>
        <source>larger than %1 bytes</source>
        <translation>größer als %1 Bytes</translation>
    </message>
    <message>
        <source>not a valid version entry</source>
        <translation>kein gültiger Versionseintrag</translation>
    </message>
    <message>
        <source>Cannot read the versions directory %1</source>
        <translation>Das Versionsverzeichnis %1 kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>Cannot read version file %1: %2</source>
        <translation>Die Versionsdatei %1 kann nicht gelesen werden: %2</translation>
    </message>
</context>
<context>
    <name>StateTrust</name>
    <message>
        <source>root (the service&apos;s user %1 does not exist)</source>
        <translation>root (der Benutzer %1 des Dienstes existiert nicht)</translation>
    </message>
    <message>
        <source>root or %1 (uid %2)</source>
        <translation>root oder %1 (UID %2)</translation>
    </message>
    <message>
        <source>%1 cannot be examined: %2</source>
        <translation>%1 lässt sich nicht prüfen: %2</translation>
    </message>
    <message>
        <source>%1 is not a directory</source>
        <translation>%1 ist kein Verzeichnis</translation>
    </message>
    <message>
        <source>%1 belongs to %2, not to %3</source>
        <translation>%1 gehört %2, nicht %3</translation>
    </message>
    <message>
        <source>%1 can be written by other users</source>
        <translation>%1 ist für andere Benutzer beschreibbar</translation>
    </message>
    <message>
        <source>written by %1, not by %2</source>
        <translation>geschrieben von %1, nicht von %2</translation>
    </message>
</context>
<context>
    <name>VersionList</name>
    <message>
        <source>not a directory</source>
        <translation>kein Verzeichnis</translation>
    </message>
    <message>
        <source>missing</source>
        <translation>fehlt</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
</context>
</TS>
