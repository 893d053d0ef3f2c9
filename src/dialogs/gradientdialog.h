#pragma once
// The Gradient window of the Colours menu: a built-in gradient or one read from a GIMP gradient
// (.ggr) or palette (.gpl) file, the steps of the smooth count per cycle and the offset, with a
// strip that shows the gradient as it stands.

#include <functional>
#include <string>
#include <vector>

#include "coloursettings.h"
#include "controls.h"

class QComboBox;
class QDoubleSpinBox;
class QFileDialog;
class QLabel;
class QPushButton;

class TGradientDialog : public TPlainDialog {
    Q_OBJECT
  public:
    explicit TGradientDialog(QWidget* parent = nullptr);

    // Shows the gradient, cycle and offset of these settings. A value the user does not touch
    // comes back exactly as it was given.
    void setSettings(const ColourSettings& settings);
    const Gradient& gradient() const { return gradient_; }
    double cycle() const { return cycle_; }
    double offset() const { return offset_; }

    // Takes the gradient of a GIMP gradient or palette file. A file that cannot be read throws
    // GradientFileError (its name, line and reason) and leaves the window as it was.
    void loadFile(const std::string& path);
    // The "Load File..." button: chooses a file and loads it; a refusal goes to reportError.
    void LoadButtonClick();

    // Shows a refused file's message; the main window passes the general error report.
    std::function<void(const QString& text)> reportError;

    QComboBox* GradientBox;
    QPushButton* LoadButton;
    QDoubleSpinBox* CycleBox;
    QDoubleSpinBox* OffsetBox;
    QLabel* Preview;
    QPushButton* OkButton;
    QPushButton* CancelButton;
    QFileDialog* OpenDialog;

  private:
    // Fills the choice with the built-in gradients and, first, the given one when it is not one
    // of them, and selects it.
    void listGradients(const Gradient& current);
    void showPreview();

    std::vector<Gradient> choices_;
    Gradient gradient_;
    double cycle_ = 48;
    double offset_ = 0;
};
