/*
 * Turns window-system input into calls on logic and carries out, as its port, what logic asks of
 * the window. Menu choices, mouse input, keys, shows and resizes run inside RunHandler, so an
 * exception ends in the general error report. Save Bitmap takes two stages: the click posts a user
 * event, and event() starts the export once that arrives; a zoom video that has to wait for a
 * drawing resumes by the same event. While an export runs the window is hidden and exporting_
 * turns further requests away. Form2, Form3, Form4 and breakform must exist before the handlers
 * that use them run.
 */
#include "form1.h"

#include <functional>

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QShowEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "breakunit.h"
#include "export.h"
#include "fraveloapplication.h"
#include "gradientdialog.h"
#include "info.h"
#include "location.h"
#include "optionfields.h"
#include "options.h"
#include "qtbitmap.h"
#include "savebitmap.h"
#include "videowindow.h"
#include "zoomvideodialog.h"

TForm1* Form1 = nullptr;

namespace {

constexpr char kSaveLocationFilter[] = "Fravelo locations (*.fravelo);;All files (*)";
// A PNG picture that Fravelo wrote carries its location too.
constexpr char kOpenLocationFilter[] =
    "Fravelo locations and pictures (*.fravelo *.png);;All files (*)";

// The explorer's key for a key press, if it is one. Ctrl, Alt and Meta belong to the shortcuts;
// Shift is allowed for the zoom keys, since many keyboards type "+" with it.
std::optional<ViewKey> ViewKeyOf(const QKeyEvent& event) {
    // Qt flags keys of the numeric keypad with KeypadModifier. Left in, it would make the keypad's
    // "+" look like a shortcut and the test below would reject it.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers & ~Qt::ShiftModifier) {
        return std::nullopt;
    }
    // Shift passes the test above, so the arrows need this stricter one: Shift+Left gives no key
    // and goes on to Qt, while Shift with "=" still zooms in.
    const bool plain = modifiers == Qt::NoModifier;
    switch (event.key()) {
        case Qt::Key_Left:
            return plain ? std::optional(ViewKey::Left) : std::nullopt;
        case Qt::Key_Right:
            return plain ? std::optional(ViewKey::Right) : std::nullopt;
        case Qt::Key_Up:
            return plain ? std::optional(ViewKey::Up) : std::nullopt;
        case Qt::Key_Down:
            return plain ? std::optional(ViewKey::Down) : std::nullopt;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return ViewKey::ZoomIn;
        case Qt::Key_Minus:
            return ViewKey::ZoomOut;
        default:
            return std::nullopt;
    }
}

// The file the user chose, as the file system names it; nothing when cancelled.
std::optional<std::string> ChooseFile(QFileDialog* dialog) {
    const int result = dialog->exec();
    // Enter on a name that the chooser was completing accepts the chooser but can leave its
    // completion list open, holding the keyboard, so that the main window's keys do nothing.
    if (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr) {
        popup->close();
    }
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // encodeName gives the bytes the file system uses for the name; a plain toStdString would give
    // UTF-8 whatever the system's encoding.
    return QFile::encodeName(dialog->selectedFiles().constFirst()).toStdString();
}

// The parent owns the chooser, which is built once and run again for each use, so state such as
// the folder last visited carries over to the next opening.
QFileDialog* LocationDialog(QWidget* parent, const char* title, QFileDialog::AcceptMode mode) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAcceptMode(mode);
    // A save must accept a name that does not exist yet; for an open the chooser itself refuses
    // one.
    dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                        : QFileDialog::ExistingFile);
    dialog->setNameFilter(mode == QFileDialog::AcceptSave ? kSaveLocationFilter
                                                          : kOpenLocationFilter);
    // A name typed without an extension is saved as a .fravelo file; an open takes the name as
    // typed, since a location file may have any name.
    if (mode == QFileDialog::AcceptSave) {
        dialog->setDefaultSuffix("fravelo");
    }
    // As the Save Bitmap chooser: the same on every desktop, and one that tests can drive.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    return dialog;
}

}  // namespace

TImage::TImage(QWidget* parent) : QWidget(parent) {}

// update() only schedules a paint, so the new picture appears when events are next processed, and
// several pictures set before that cost one paint.
void TImage::setPicture(QImage picture) {
    picture_ = std::move(picture);
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (!picture_.isNull()) {
        QPainter painter(this);
        painter.drawImage(rect(), picture_);
    }
}

void TImage::mousePressEvent(QMouseEvent* event) {
    MouseButton button;
    switch (event->button()) {
        case Qt::LeftButton:
            button = MouseButton::Left;
            break;
        case Qt::RightButton:
            button = MouseButton::Right;
            break;
        case Qt::MiddleButton:
            button = MouseButton::Middle;
            break;
        case Qt::BackButton:
        case Qt::ForwardButton:
            if (onSideButton) {
                onSideButton(event->button() == Qt::ForwardButton);
            }
            return;
        default:
            // The default handler ignores the press, which lets Qt offer it to the parent widget.
            QWidget::mousePressEvent(event);
            return;
    }
    if (onMouseDown) {
        const QPoint at = event->position().toPoint();
        onMouseDown(button, at.x(), at.y());
    }
}

void TImage::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A purely horizontal scroll has a vertical delta of 0 and is left to the default handling.
    if (delta == 0 || !onWheel) {
        QWidget::wheelEvent(event);
        return;
    }
    const QPointF at = event->position();
    // The floor names the pixel that contains the cursor: a position of 10.6 lies in pixel 10.
    onWheel(delta, static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
}

PixelSize DefaultPrinterPage() {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        throw std::runtime_error(
            "No printer is installed, so the picture cannot take the printer's proportions. "
            "Choose screen or free proportions in Options.");
    }
    // HighResolution sets the printer's own resolution, and the paint rectangle leaves the margins
    // out. At 600 dots an inch, a printable area of 8 by 11 inches gives 4800 by 6600.
    QPrinter printer(info, QPrinter::HighResolution);
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    return {page.width(), page.height()};
}

// Builds the menus, choosers and picture first and calls logic.FormCreate() last, because the port
// methods that logic can call back work on the widgets and actions made here.
TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      printerPage(DefaultPrinterPage),
      availableMemory(AvailableMemory),
      logic(*this) {
    setWindowTitle("Form1");
    // screen() is asked at each call, so the size follows the window when it is moved to another
    // screen.
    screenSize = [this] {
        const QSize size = screen()->size();
        return PixelSize{size.width(), size.height()};
    };

    // Adds a menu entry that runs a member function inside RunHandler. An empty key sequence
    // leaves the entry without a shortcut. The connected lambda keeps the handler by value, since
    // it outlives this constructor.
    auto command = [this](QMenu* menu, const char* text, QKeySequence keys,
                          void (TForm1::*handler)()) {
        QAction* action = menu->addAction(text);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this,
                [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
        return action;
    };
    File1 = menuBar()->addMenu("&File");
    SaveBitmap1 = File1->addAction("&Save Bitmap");
    CopyLocation1 =
        command(File1, "&Copy Location", Qt::CTRL | Qt::Key_C, &TForm1::CopyLocation1Click);
    PasteLocation1 =
        command(File1, "&Paste Location", Qt::CTRL | Qt::Key_V, &TForm1::PasteLocation1Click);
    SaveLocation1 = command(File1, "Save &Location...", {}, &TForm1::SaveLocation1Click);
    OpenLocation1 = command(File1, "&Open Location...", {}, &TForm1::OpenLocation1Click);
    ExportZoomVideo1 = command(File1, "Export Zoom Video...", {}, &TForm1::ExportZoomVideo1Click);
    // This action sits directly on the menu bar, so a click on it acts at once instead of opening
    // a menu.
    Opties1 = menuBar()->addAction("&Options");
    Navigate1 = menuBar()->addMenu("&Navigate");
    Back1 = command(Navigate1, "&Back", Qt::ALT | Qt::Key_Left, &TForm1::Back1Click);
    Forward1 = command(Navigate1, "&Forward", Qt::ALT | Qt::Key_Right, &TForm1::Forward1Click);
    Home1 = command(Navigate1, "&Home", Qt::ALT | Qt::Key_Home, &TForm1::Home1Click);
    Navigate1->addSeparator();
    DeepZoom1 = command(Navigate1, "&Deep Zoom", {}, &TForm1::DeepZoom1Click);
    // Qt flips a checkable action before it emits triggered, so DeepZoom1Click reads the new state
    // from isChecked().
    DeepZoom1->setCheckable(true);
    ZoomToMinibrot1 = command(Navigate1, "Zoom to &Minibrot", {}, &TForm1::ZoomToMinibrot1Click);
    Colours1 = menuBar()->addMenu("&Colours");
    auto colouring = [this](const char* text, Colouring colouring) {
        QAction* action = Colours1->addAction(text);
        action->setCheckable(true);
        connect(action, &QAction::triggered, this,
                [this, colouring] { RunHandler([&] { Colouring1Click(colouring); }); });
        return action;
    };
    Bands1 = colouring("&Bands", Colouring::Bands);
    Smooth1 = colouring("&Smooth", Colouring::Smooth);
    // An action group is exclusive by default: checking one entry unchecks the other. The shading
    // entries stay outside it, since they combine freely.
    auto* colourings = new QActionGroup(this);
    colourings->addAction(Bands1);
    colourings->addAction(Smooth1);
    Colours1->addSeparator();
    Gradient1 = command(Colours1, "&Gradient...", {}, &TForm1::Gradient1Click);
    Colours1->addSeparator();
    DistanceShading1 = command(Colours1, "&Distance Shading", {}, &TForm1::Shading1Click);
    DistanceShading1->setCheckable(true);
    Relief1 = command(Colours1, "&Relief", {}, &TForm1::Shading1Click);
    Relief1->setCheckable(true);
    Colours1->addSeparator();
    Samples1 = Colours1->addMenu("Samples per &pixel");
    auto* sampleCounts = new QActionGroup(this);
    const char* const sampleTexts[] = {"&1", "&2\u00d72", "&3\u00d73", "&4\u00d74"};
    for (int k = 0; k < 4; ++k) {
        QAction* action = Samples1->addAction(QString::fromUtf8(sampleTexts[k]));
        action->setCheckable(true);
        sampleCounts->addAction(action);
        // k is captured by value because the loop is long over when the entry is chosen. Entry 0
        // asks for 1 sample and entry 3 for 4, the count along one side of a pixel, so 16 in all.
        connect(action, &QAction::triggered, this,
                [this, k] { RunHandler([&] { Samples1Click(k + 1); }); });
        SamplesPerPixel1[k] = action;
    }
    GradientDialog1 = new TGradientDialog(this);
    GradientDialog1->reportError = FraveloApplication::ReportError;
    Info1 = menuBar()->addAction("&Info");
    connect(SaveBitmap1, &QAction::triggered, this,
            [this] { RunHandler([this] { SaveBitmap1Click(); }); });
    connect(Opties1, &QAction::triggered, this, [this] { RunHandler([this] { Opties1Click(); }); });
    connect(Info1, &QAction::triggered, this, [this] { RunHandler([this] { Info1Click(); }); });
    SaveLocationDialog1 = LocationDialog(this, "Save Location", QFileDialog::AcceptSave);
    OpenLocationDialog1 = LocationDialog(this, "Open Location", QFileDialog::AcceptOpen);
    ZoomVideoDialog1 = new TZoomVideoDialog(this);

    // The client area is everything below the menu bar; the picture's size is set by the fit,
    // not by a layout.
    auto* client = new QWidget(this);
    setCentralWidget(client);
    Image1 = new TImage(client);
    Image1->setGeometry(72, 56, 185, 241);
    // The picture's current size travels with each click, because the coordinates mean something
    // only in relation to it. Capturing by reference is fine here, as RunHandler calls the lambda
    // before it returns.
    Image1->onMouseDown = [this](MouseButton button, int x, int y) {
        RunHandler([&] { Image1MouseDown(button, x, y); });
    };
    Image1->onSideButton = [this](bool forward) {
        RunHandler([&] { forward ? Forward1Click() : Back1Click(); });
    };
    Image1->onWheel = [this](int angleDelta, int x, int y) {
        RunHandler([&] { logic.Wheel(angleDelta, x, y, {Image1->width(), Image1->height()}); });
    };

    // Without an activated layout a hidden window does not know its menu bar's height yet.
    layout()->activate();
    move(75, 119);
    // The window's height includes the menu bar, so the bar is added to get a client area of 723
    // by 543; with a bar of 22 pixels the window becomes 565 high.
    resize(723, 543 + menuBar()->height());

    logic.FormCreate();
    // Gives Back, Forward and Home their first enabled states, which need the view that FormCreate
    // has set up.
    HistoryChanged();
}

void TForm1::Image1MouseDown(MouseButton button, int x, int y) {
    logic.Image1MouseDown(button, x, y, {Image1->width(), Image1->height()});
}

// Queues the request instead of exporting inside the click. The event may also be delivered by
// Pump in the middle of a drawing, and SaveBitmapMessage then leaves it to logic whether the
// export can start.
void TForm1::SaveBitmap1Click() {
    PostSaveMessage();
}

void TForm1::SaveBitmapMessage() {
    // A second message that was already queued when the export began finds the user in it.
    if (exporting_ || !logic.SaveRequest()) {
        return;
    }
    whileHidden([this] { exportBitmap(); });
}

// exporting_ is cleared before show() on both paths, because showing runs FormShow, and a save
// message delivered from there would otherwise be turned away. After a failure the window is back
// before the exception travels on to the error report.
void TForm1::whileHidden(const std::function<void()>& work) {
    exporting_ = true;
    hide();
    try {
        work();
    } catch (...) {
        exporting_ = false;
        show();
        throw;
    }
    exporting_ = false;
    // Showing the window fits it and draws the view anew before it appears.
    show();
}

void TForm1::exportBitmap() {
    if (Form3->exec() != QDialog::Accepted) {
        return;
    }
    // The texts go to logic as typed, and the free memory is asked for only now, after the dialog
    // has closed. A false result leads to the message box, while an exception passes through
    // whileHidden to the general report.
    if (!logic.ExportPicture(Form3->LabeledEdit1->text().toStdString(),
                             Form3->LabeledEdit2->text().toStdString(),
                             Form3->LabeledEdit3->text().toStdString(), availableMemory())) {
        QMessageBox box(QMessageBox::NoIcon, "Error", "Unable to create bitmap,try smaller size",
                        QMessageBox::Ok, this);
        box.exec();
    }
}

// Copies the whole settings, changes one field and hands them back, so that the gradient, shading
// and samples stay as they are. The other colour handlers work the same way.
void TForm1::Colouring1Click(Colouring colouring) {
    ColourSettings colours = logic.view.colours;
    colours.colouring = colouring;
    logic.SetColours(colours);
}

void TForm1::Gradient1Click() {
    // Loaded at every opening, so the dialog starts from the colours in the view; after Cancel
    // nothing is handed to logic.
    GradientDialog1->setSettings(logic.view.colours);
    if (GradientDialog1->exec() == QDialog::Accepted) {
        logic.ChooseGradient(GradientDialog1->gradient(), GradientDialog1->cycle(),
                             GradientDialog1->offset());
    }
}

// Serves both shading entries by reading both check marks. Choosing Relief while Distance Shading
// is checked therefore sends both as true.
void TForm1::Shading1Click() {
    ColourSettings colours = logic.view.colours;
    colours.distanceShading = DistanceShading1->isChecked();
    colours.relief = Relief1->isChecked();
    logic.SetColours(colours);
}

void TForm1::Samples1Click(int samples) {
    ColourSettings colours = logic.view.colours;
    colours.samples = samples;
    logic.SetColours(colours);
}

// Fills the Options fields from the view, runs the dialog and hands the texts back on OK. The
// shift in LabeledEdit5 is not filled from the view: it keeps its last text, and an empty one
// becomes "0".
void TForm1::Opties1Click() {
    OptionFields fields = logic.OptionTexts();
    Form2->LabeledEdit1->setText(QString::fromStdString(fields.centrumX));
    Form2->LabeledEdit2->setText(QString::fromStdString(fields.centrumY));
    Form2->LabeledEdit3->setText(QString::fromStdString(fields.widthX));
    Form2->LabeledEdit4->setText(QString::fromStdString(fields.heightY));
    Form2->LabeledEdit8->setText(QString::fromStdString(fields.maxIterations));
    Form2->LabeledEdit9->setText(QString::fromStdString(fields.limit));
    if (Form2->LabeledEdit5->text().isEmpty()) {
        Form2->LabeledEdit5->setText("0");
    }
    if (Form2->exec() == QDialog::Accepted) {
        auto text = [](const TLabeledEdit* edit) { return edit->text().toStdString(); };
        // The values are matched by position, with the shift fifth, between the height and the
        // iterations. They are all texts, so the compiler would not notice two swapped entries if
        // the order in OptionFields changed.
        fields = {text(Form2->LabeledEdit1), text(Form2->LabeledEdit2), text(Form2->LabeledEdit3),
                  text(Form2->LabeledEdit4), text(Form2->LabeledEdit5), text(Form2->LabeledEdit8),
                  text(Form2->LabeledEdit9)};
        logic.AcceptOptions(fields);
    }
    // Runs after Cancel as well as after OK, but not when AcceptOptions throws, as the exception
    // leaves the handler first.
    logic.RequestRefresh();
}

void TForm1::Info1Click() {
    Form4->exec();
}

void TForm1::CopyLocation1Click() {
    QGuiApplication::clipboard()->setText(QString::fromStdString(WriteLocation(logic.Place())));
}

void TForm1::PasteLocation1Click() {
    // The clipboard text is read into a location before logic is called, so a text that makes
    // ReadLocation throw leaves the view as it was. OpenLocation1Click relies on the same order.
    logic.GoToLocation(ReadLocation(QGuiApplication::clipboard()->text().toStdString()),
                       deepZoomer_);
}

void TForm1::SaveLocation1Click() {
    // The place the user asked for; nothing moves it while the modal chooser is open.
    const ViewPlace place = logic.Place();
    if (const auto path = ChooseFile(SaveLocationDialog1)) {
        SaveLocationFile(*path, place);
    }
}

void TForm1::OpenLocation1Click() {
    if (const auto path = ChooseFile(OpenLocationDialog1)) {
        logic.GoToLocation(ReadLocationFile(*path), deepZoomer_);
    }
}

void TForm1::ExportZoomVideo1Click() {
    // During a drawing the export waits, as Save Bitmap does, until the drawing has stopped.
    if (exporting_ || !logic.SaveRequest()) {
        // During a drawing exporting_ is false, so the request is remembered until the next user
        // event; during an export the flag keeps its value and the click has no effect.
        videoWaiting_ = videoWaiting_ || !exporting_;
        return;
    }
    whileHidden([this] { RunZoomVideoExport(*ZoomVideoDialog1, logic); });
}

ProgressReport& TForm1::Progress() {
    return *breakform;
}

void TForm1::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

void TForm1::ShowPicture(const Bitmap& bitmap) {
    Image1->setPicture(ToQImage(bitmap));
}

// Handles user input too, so clicks, keys, resizes and a close can enter the handlers here while
// the code that called Pump is still on the stack.
void TForm1::Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TForm1::PostSaveMessage() {
    // The event must come from new, because Qt takes ownership of a posted event and deletes it
    // after delivery.
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

// close() goes through closeEvent, so logic.FormClose() is asked again and has to agree this time.
void TForm1::CloseWindow() {
    close();
}

int TForm1::ProportionIndex() {
    return Form2->RadioGroup1ItemIndex();
}

PixelSize TForm1::PrinterPageSize() {
    return printerPage();
}

PixelSize TForm1::ScreenSize() {
    return screenSize();
}

PixelSize TForm1::FreeTargetSize() {
    return FreeTarget(Form2->LabeledEdit6->text().toStdString(),
                      Form2->LabeledEdit7->text().toStdString());
}

PixelSize TForm1::ClientSize() {
    // A window lower than its menu bar would give a negative height: 15 pixels with a bar of 22
    // gives 0 here, not -7.
    return {width(), std::max(0, height() - menuBar()->height())};
}

// The counterpart of ClientSize: it adds the menu bar that ClientSize subtracts. On a visible
// window the resize also reaches resizeEvent and from there FormResize, so callers must expect to
// be re-entered.
void TForm1::SetClientHeight(std::int32_t height) {
    resize(width(), height + menuBar()->height());
}

void TForm1::SetClientWidth(std::int32_t width) {
    resize(width, height());
}

PixelSize TForm1::PlaceImage(PixelSize size) {
    Image1->setGeometry(0, 0, size.width, size.height);
    // Read back from the widget, since setGeometry keeps the size within the widget's minimum and
    // maximum and may not grant what was asked.
    return {Image1->width(), Image1->height()};
}

void TForm1::ShowProgressWindow(bool shown) {
    breakform->setVisible(shown);
}

void TForm1::DeepZoomSwitched(bool on) {
    // setChecked does not emit triggered, so showing the state here does not run DeepZoom1Click
    // again.
    DeepZoom1->setChecked(on);
}

void TForm1::Repaint() {
    Image1->update();
}

// Disabling an action also disables its Alt shortcut. The mouse's side buttons call the click
// handlers directly and reach logic whatever the enabled state.
void TForm1::HistoryChanged() {
    Back1->setEnabled(logic.CanGoBack());
    Forward1->setEnabled(logic.CanGoForward());
    Home1->setEnabled(!logic.AtHome());
}

void TForm1::ShiftRestored(std::optional<std::int32_t> shift) {
    // No shift: the field is left empty, as at start-up, and Options fills in 0 when it opens.
    Form2->LabeledEdit5->setText(shift ? QString::number(*shift) : QString());
}

// Brings the check marks in line with the settings without emitting triggered, so no colour
// handler runs in return. With 3 samples, the entry at index 2 is the one checked.
void TForm1::ColoursShown(const ColourSettings& colours) {
    Bands1->setChecked(colours.colouring == Colouring::Bands);
    Smooth1->setChecked(colours.colouring == Colouring::Smooth);
    DistanceShading1->setChecked(colours.distanceShading);
    Relief1->setChecked(colours.relief);
    for (int k = 0; k < 4; ++k) {
        SamplesPerPixel1[k]->setChecked(colours.samples == k + 1);
    }
}

bool TForm1::event(QEvent* event) {
    if (event->type() == QEvent::User) {
        RunHandler([this] {
            // The flag is cleared before the video export starts, so that an export which has to
            // wait again can set it anew; clearing it afterwards would lose that request.
            std::exchange(videoWaiting_, false) ? ExportZoomVideo1Click() : SaveBitmapMessage();
        });
        return true;
    }
    return QMainWindow::event(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A spontaneous show is the window system restoring a minimised window, not a showing.
    if (!event->spontaneous()) {
        RunHandler([this] { FormShow(); });
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A hidden window gets the resizes made while it was hidden just before it is shown; the
    // show handler fits it right after.
    if (isVisible()) {
        RunHandler([this] { FormResize(); });
    }
}

// logic decides whether the window may close. A refused close leaves it open, and logic can repeat
// the attempt later through CloseWindow.
void TForm1::closeEvent(QCloseEvent* event) {
    if (logic.FormClose()) {
        event->accept();
        // Queued: a quit made before the event loop runs (a close that waited for the first
        // drawing, inside show()) would be ignored, and the program would run on without a
        // window. Whichever loop takes the queued call, the main loop ends once it is back.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    } else {
        event->ignore();
    }
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // Esc is tested first because it is no ViewKey and would otherwise go on to Qt. It can stop a
    // running drawing because Pump delivers key presses meanwhile.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        RunHandler([this] { logic.StopDrawing(); });
        return;
    }
    const std::optional<ViewKey> key = ViewKeyOf(*event);
    if (!key) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    RunHandler([&] { logic.Key(*key); });
}
