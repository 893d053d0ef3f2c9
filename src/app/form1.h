#pragma once
// The main window: the picture, the menu bar and the wiring of its events to the logic in
// MainView, which holds the view state and the draw states.

#include <QImage>
#include <QMainWindow>
#include <functional>

#include "deepzoomer.h"
#include "mainview.h"

class QAction;
class QActionGroup;
class QFileDialog;
class QMenu;
class TGradientDialog;
class TZoomVideoDialog;

// The picture control: shows its picture stretched to fill it, without keeping proportions,
// and reports every button press (the second press of a double click included), the mouse's
// back and forward side buttons and the wheel.
class TImage : public QWidget {
    Q_OBJECT
  public:
    explicit TImage(QWidget* parent);

    void setPicture(QImage picture);
    const QImage& picture() const { return picture_; }

    std::function<void(MouseButton button, int x, int y)> onMouseDown;
    std::function<void(bool forward)> onSideButton;
    // The vertical angle delta (120 a notch) with the pixel under the cursor.
    std::function<void(int angleDelta, int x, int y)> onWheel;

  protected:
    void paintEvent(QPaintEvent* event) override;
    // Qt hands the second press of a double click over as a double-click event, whose default
    // handler calls this one.
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    QImage picture_;
};

class TForm1 : public QMainWindow, public MainWindowPort {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);

    ViewState& view() { return logic.view; }

    void FormShow() { logic.FormShow(); }
    void FormResize() { logic.FormResize(); }
    void FitToProportions() { logic.FitToProportions(); }
    void DrawProgressive() { logic.DrawProgressive(); }
    void Image1MouseDown(MouseButton button, int x, int y);
    void SaveBitmap1Click();
    void SaveBitmapMessage();
    void Opties1Click();
    void Info1Click();
    void CopyLocation1Click();
    void PasteLocation1Click();
    void SaveLocation1Click();
    void OpenLocation1Click();
    void ExportZoomVideo1Click();
    void Back1Click() { logic.Back(); }
    void Forward1Click() { logic.Forward(); }
    void Home1Click() { logic.Home(); }
    void ZoomToMinibrot1Click() { logic.ZoomToMinibrot(deepZoomer_); }
    void DeepZoom1Click() { logic.SetDeepZoom(DeepZoom1->isChecked() ? &deepZoomer_ : nullptr); }
    // The Colours menu's choices, each applied to the colours shown.
    void Colouring1Click(Colouring colouring);
    void Gradient1Click();
    void Shading1Click();
    void Samples1Click(int samples);

    // The window system's printer, screen and free memory; tests put their own in.
    std::function<PixelSize()> printerPage;
    std::function<PixelSize()> screenSize;
    std::function<std::uint64_t()> availableMemory;

    MainView logic;
    TImage* Image1;
    QMenu* File1;
    QAction* SaveBitmap1;
    QAction* CopyLocation1;
    QAction* PasteLocation1;
    QAction* SaveLocation1;
    QAction* OpenLocation1;
    QAction* ExportZoomVideo1;
    QAction* Opties1;
    QMenu* Navigate1;
    QAction* Back1;
    QAction* Forward1;
    QAction* Home1;
    // Checkable, off at start: zooming past the floor of clicks.
    QAction* DeepZoom1;
    QMenu* Colours1;
    // Exclusive, Bands checked at start.
    QAction* Bands1;
    QAction* Smooth1;
    QAction* Gradient1;
    // Checkable, off at start; either combines with either colouring.
    QAction* DistanceShading1;
    QAction* Relief1;
    QMenu* Samples1;
    // 1, 2 x 2, 3 x 3 and 4 x 4 samples a pixel, exclusive, 1 checked at start.
    QAction* SamplesPerPixel1[4];
    TGradientDialog* GradientDialog1;
    QAction* ZoomToMinibrot1;
    QAction* Info1;
    // The file choosers of Save Location and Open Location.
    QFileDialog* SaveLocationDialog1;
    QFileDialog* OpenLocationDialog1;
    TZoomVideoDialog* ZoomVideoDialog1;

    // MainWindowPort
    ProgressReport& Progress() override;
    void SetCaption(const std::string& caption) override;
    void ShowPicture(const Bitmap& bitmap) override;
    void Pump() override;
    void PostSaveMessage() override;
    void CloseWindow() override;
    int ProportionIndex() override;
    PixelSize PrinterPageSize() override;
    PixelSize ScreenSize() override;
    PixelSize FreeTargetSize() override;
    PixelSize ClientSize() override;
    void SetClientHeight(std::int32_t height) override;
    void SetClientWidth(std::int32_t width) override;
    PixelSize PlaceImage(PixelSize size) override;
    void Repaint() override;
    void ShowProgressWindow(bool shown) override;
    void DeepZoomSwitched(bool on) override;
    void HistoryChanged() override;
    void ShiftRestored(std::optional<std::int32_t> shift) override;
    void ColoursShown(const ColourSettings& colours) override;

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Arrows, "+", "=" and "-" without Ctrl or Alt, and Esc; everything else goes on to Qt.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // The export itself, once the save message may run: dialog, rendering and file.
    void exportBitmap();
    // Runs an export with the window hidden (and exporting_ set), showing it again afterwards
    // whatever happens.
    void whileHidden(const std::function<void()>& work);

    bool exporting_ = false;
    // Export Zoom Video waits for the drawing to stop, as Save Bitmap does.
    bool videoWaiting_ = false;
    DeepZoomer deepZoomer_;
};

// The printable page of the default printer in printer pixels; throws when there is no printer.
PixelSize DefaultPrinterPage();

// The main window of the program, created first at start-up.
extern TForm1* Form1;
