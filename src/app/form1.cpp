#include "form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <new>
#include <stdexcept>

#include "bmpfile.h"
#include "breakunit.h"
#include "export.h"
#include "fraveloapplication.h"
#include "info.h"
#include "optionfields.h"
#include "options.h"
#include "qtbitmap.h"
#include "render.h"
#include "savebitmap.h"

TForm1* Form1 = nullptr;

TImage::TImage(QWidget* parent) : QWidget(parent) {}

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
        default:
            QWidget::mousePressEvent(event);
            return;
    }
    if (onMouseDown) {
        const QPoint at = event->position().toPoint();
        onMouseDown(button, at.x(), at.y());
    }
}

PixelSize DefaultPrinterPage() {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        throw std::runtime_error(
            "No printer is installed, so the picture cannot take the printer's proportions. "
            "Choose screen or free proportions in Options.");
    }
    QPrinter printer(info, QPrinter::HighResolution);
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    return {page.width(), page.height()};
}

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent),
      printerPage(DefaultPrinterPage),
      availableMemory(AvailableMemory),
      logic(*this) {
    setWindowTitle("Form1");
    screenSize = [this] {
        const QSize size = screen()->size();
        return PixelSize{size.width(), size.height()};
    };

    File1 = menuBar()->addMenu("&File");
    SaveBitmap1 = File1->addAction("&Save Bitmap");
    Opties1 = menuBar()->addAction("&Options");
    Info1 = menuBar()->addAction("&Info");
    connect(SaveBitmap1, &QAction::triggered, this,
            [this] { RunHandler([this] { SaveBitmap1Click(); }); });
    connect(Opties1, &QAction::triggered, this, [this] { RunHandler([this] { Opties1Click(); }); });
    connect(Info1, &QAction::triggered, this, [this] { RunHandler([this] { Info1Click(); }); });

    // The client area is everything below the menu bar; the picture's size is set by the fit,
    // not by a layout.
    auto* client = new QWidget(this);
    setCentralWidget(client);
    Image1 = new TImage(client);
    Image1->setGeometry(72, 56, 185, 241);
    Image1->onMouseDown = [this](MouseButton button, int x, int y) {
        RunHandler([&] { Image1MouseDown(button, x, y); });
    };

    // Without an activated layout a hidden window does not know its menu bar's height yet.
    layout()->activate();
    move(75, 119);
    resize(723, 543 + menuBar()->height());

    logic.FormCreate();
}

void TForm1::Image1MouseDown(MouseButton button, int x, int y) {
    logic.Image1MouseDown(button, x, y, {Image1->width(), Image1->height()});
}

void TForm1::SaveBitmap1Click() {
    PostSaveMessage();
}

void TForm1::SaveBitmapMessage() {
    // A second message that was already queued when the export began finds the user in it.
    if (exporting_ || !logic.SaveRequest()) {
        return;
    }
    exporting_ = true;
    hide();
    try {
        exportBitmap();
    } catch (...) {
        exporting_ = false;
        breakform->hide();
        view().drawState = dsIdle;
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
    auto refuseSize = [this] {
        QMessageBox box(QMessageBox::NoIcon, "Error", "Unable to create bitmap,try smaller size",
                        QMessageBox::Ok, this);
        box.exec();
    };
    Bitmap bitmap;
    if (!SizeExportBitmap(bitmap, Form3->LabeledEdit1->text().toStdString(),
                          Form3->LabeledEdit2->text().toStdString(), availableMemory(),
                          ImageFormatFor(Form3->LabeledEdit3->text().toStdString()))) {
        refuseSize();
        return;
    }
    try {
        breakform->show();
        view().drawState = dsDrawing;
        RenderRows(bitmap, view(), *breakform);
        // Back to idle at once, so that the drawing after the export starts from a clean state
        // even when the window's fit fails.
        view().drawState = dsIdle;
        breakform->hide();
        // A Cancel keeps the rows drawn so far; the others stay white.
        SaveImageFile(bitmap, Form3->LabeledEdit3->text().toStdString(), logic.Place());
    } catch (const std::bad_alloc&) {
        // The check before the export leaves room, but the system may still run short: the
        // same answer as for a size refused beforehand, and no file is written.
        view().drawState = dsIdle;
        breakform->hide();
        bitmap = Bitmap();
        refuseSize();
    }
}

void TForm1::Opties1Click() {
    OptionFields fields = FormatOptionFields(view());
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
        fields = {text(Form2->LabeledEdit1), text(Form2->LabeledEdit2), text(Form2->LabeledEdit3),
                  text(Form2->LabeledEdit4), text(Form2->LabeledEdit5), text(Form2->LabeledEdit8),
                  text(Form2->LabeledEdit9)};
        logic.appliedShift = ReadOptionFields(view(), fields);
    }
    logic.RequestRefresh();
}

void TForm1::Info1Click() {
    Form4->exec();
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

void TForm1::Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TForm1::PostSaveMessage() {
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
}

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
    return {width(), std::max(0, height() - menuBar()->height())};
}

void TForm1::SetClientHeight(std::int32_t height) {
    resize(width(), height + menuBar()->height());
}

void TForm1::SetClientWidth(std::int32_t width) {
    resize(width, height());
}

PixelSize TForm1::PlaceImage(PixelSize size) {
    Image1->setGeometry(0, 0, size.width, size.height);
    return {Image1->width(), Image1->height()};
}

void TForm1::Repaint() {
    Image1->update();
}

bool TForm1::event(QEvent* event) {
    if (event->type() == QEvent::User) {
        RunHandler([this] { SaveBitmapMessage(); });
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
