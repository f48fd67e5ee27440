#ifndef TENDWELLNAMES_H
#define TENDWELLNAMES_H

// Names that the service and tendwellctl must spell alike: one place, so
// that the reader can never drift from the writer.
namespace TendwellNames {

// The service's application name: its log files, its registry entry, its
// translation catalogue and the process name it runs under.
constexpr char SERVICE[] = "tendwell";

// The GUI program: its check-state section, its PID file in the run
// directory and the name that shows it running in the ps output.
constexpr char GUI_SECTION[] = "GUI";
constexpr char GUI_PID_FILE[] = "orvaneguiwrapper.pid";
constexpr char GUI_PROGRAM[] = "zivudedav";

// The archive directory inside the log directory.
constexpr char ARCHIVE_DIR[] = "old";

} // namespace TendwellNames

#endif // TENDWELLNAMES_H
