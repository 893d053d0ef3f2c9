#pragma once
// The application object: the general error report, and the process-wide number format.

#include <QApplication>
#include <QString>
#include <functional>

inline constexpr char kTitle[] = "Fravelo";

// Catches every exception that escapes an event handler, also one inside a drawing's pump, and
// shows its text in a message box titled "Fravelo"; the rest of that handler is skipped and the
// program goes on.
class FraveloApplication : public QApplication {
    Q_OBJECT
  public:
    using Reporter = std::function<void(const QString& text)>;

    FraveloApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows an error as the general report does.
    static void ReportError(const QString& text);
    // Replaces the message box, for tests; an empty reporter restores it.
    static void SetReporter(Reporter reporter);
};

// Everything the desktop needs before its windows exist, in start-up order: "." as the decimal
// separator whatever the user's locale (constructing the application applies the user's locale
// to the C library), the palettes, the title, and the formula engine's questions as Qt dialogs.
void PrepareDesktopProcess();
