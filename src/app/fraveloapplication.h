#pragma once
// The application object: the general error report, and the process-wide number format.

#include <QApplication>
#include <QString>
#include <functional>

inline constexpr char kTitle[] = "Fravelo";
// The name of the installed desktop entry, without ".desktop".
inline constexpr char kDesktopId[] = "org.fravelo.Fravelo";

// The general error report: an exception that escapes an event handler, also one inside a
// drawing's pump, is shown in a message box titled "Fravelo"; the rest of that handler is
// skipped and the program goes on. The program's own handlers report through RunHandler, so an
// exception never unwinds through Qt's frames, which are not built for it; notify() catches
// whatever comes through anyway.
class FraveloApplication : public QApplication {
    Q_OBJECT
  public:
    using Reporter = std::function<void(const QString& text)>;

    FraveloApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows an error as the general report does.
    static void ReportError(const QString& text);
    // Reports the exception being handled; call it inside a catch block.
    static void ReportCurrentException();
    // Replaces the message box, for tests; an empty reporter restores it.
    static void SetReporter(Reporter reporter);
};

// Runs an event handler of the program; an exception it throws goes to the general report.
template <class Handler>
void RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (...) {
        FraveloApplication::ReportCurrentException();
    }
}

// Everything the desktop needs before its windows exist, in start-up order: "." as the decimal
// separator whatever the user's locale (constructing the application applies the user's locale
// to the C library), the palettes, the title and the icon, and the formula engine's questions as
// Qt dialogs.
void PrepareDesktopProcess();
