/*
 * Lets the user pick a gradient, a cycle length and an offset, and keeps the result in gradient_,
 * cycle_ and offset_ rather than in the widgets. User edits reach those fields through signals;
 * setSettings and loadFile write them directly and refill the list with its signals blocked.
 * choices_ runs parallel to the entries of GradientBox, so an index into one fits the other. The
 * strip is redrawn from gradient_ and offset_ after a change to either.
 */
#include "gradientdialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "colourchoice.h"
#include "gradient.h"
#include "gradientfile.h"

namespace {

constexpr int kPreviewWidth = 288;
constexpr int kPreviewHeight = 28;

}  // namespace

TGradientDialog::TGradientDialog(QWidget* parent) : TPlainDialog(parent) {
    setWindowTitle("Gradient");

    GradientBox = new QComboBox(this);
    LoadButton = new QPushButton("&Load File...", this);
    LoadButton->setAutoDefault(false);
    CycleBox = new QDoubleSpinBox(this);
    // The decimals come before the range, because Qt rounds the limits to the decimals in force:
    // at the default of 2, the minimum 0.001 would become 0.
    CycleBox->setDecimals(3);
    CycleBox->setRange(0.001, 1e9);
    CycleBox->setSingleStep(1);
    OffsetBox = new QDoubleSpinBox(this);
    OffsetBox->setDecimals(3);
    OffsetBox->setRange(-1e9, 1e9);
    OffsetBox->setSingleStep(0.05);
    Preview = new QLabel(this);
    Preview->setFixedSize(kPreviewWidth, kPreviewHeight);
    Preview->setFrameShape(QFrame::Box);
    OkButton = addButton("&Ok", 0, 0, 75, 25);
    CancelButton = addButton("&Cancel", 0, 0, 75, 25);

    auto* choice = new QHBoxLayout;
    choice->addWidget(GradientBox, 1);
    choice->addWidget(LoadButton);
    auto* form = new QFormLayout;
    // A label beside a layout has no buddy of its own: its mnemonic would show as "&".
    auto* gradientLabel = new QLabel("&Gradient", this);
    gradientLabel->setBuddy(GradientBox);
    form->addRow(gradientLabel, choice);
    form->addRow("&Steps per cycle", CycleBox);
    form->addRow("O&ffset", OffsetBox);
    form->addRow("Preview", Preview);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addLayout(buttons);

    OpenDialog = new QFileDialog(this, "Load Gradient");
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog->setFileMode(QFileDialog::ExistingFile);
    OpenDialog->setNameFilter("GIMP gradients and palettes (*.ggr *.gpl);;All files (*)");
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);

    // The index is -1 when nothing is selected, hence the lower bound check.
    connect(GradientBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && std::size_t(index) < choices_.size()) {
            gradient_ = choices_[std::size_t(index)];
            showPreview();
        }
    });
    // No redraw here: the strip does not depend on the cycle.
    connect(CycleBox, &QDoubleSpinBox::valueChanged, this,
            [this](double value) { cycle_ = value; });
    connect(OffsetBox, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        offset_ = value;
        showPreview();
    });
    connect(LoadButton, &QPushButton::clicked, this, [this] { LoadButtonClick(); });
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Must stay last: it writes to the widgets and draws into Preview, so all of them have to
    // exist.
    setSettings(ColourSettings{});
}

void TGradientDialog::setSettings(const ColourSettings& settings) {
    {
        // The boxes round to 3 decimals. Unblocked, a cycle of 33.33333 would come back through
        // valueChanged as 33.333 and replace the exact value.
        const QSignalBlocker blockCycle(CycleBox);
        const QSignalBlocker blockOffset(OffsetBox);
        CycleBox->setValue(settings.cycle);
        OffsetBox->setValue(settings.offset);
    }
    cycle_ = settings.cycle;
    offset_ = settings.offset;
    gradient_ = settings.gradient;
    listGradients(gradient_);
    showPreview();
}

// The callers pass gradient_ itself, by reference. Without the blocker, the first addItem would
// select entry 0, the handler would overwrite gradient_ and thus current, and the comparisons
// after it would look for the wrong gradient. For the same reason current must not refer into
// choices_, which is cleared here.
void TGradientDialog::listGradients(const Gradient& current) {
    const QSignalBlocker block(GradientBox);
    choices_.clear();
    GradientBox->clear();
    const std::vector<Gradient>& builtIn = BuiltInGradients();
    bool listed = false;
    for (const Gradient& gradient : builtIn) {
        listed = listed || gradient == current;
    }
    // A gradient from a file takes index 0 and moves the built-in ones up by one; otherwise the
    // indices match those of builtIn.
    if (!listed) {
        choices_.push_back(current);
    }
    choices_.insert(choices_.end(), builtIn.begin(), builtIn.end());
    int selected = 0;
    for (std::size_t k = 0; k < choices_.size(); ++k) {
        GradientBox->addItem(QString::fromStdString(choices_[k].name));
        if (choices_[k] == current) {
            selected = int(k);
        }
    }
    GradientBox->setCurrentIndex(selected);
}

void TGradientDialog::loadFile(const std::string& path) {
    // The read comes first: if it throws, neither the field nor the list has changed.
    gradient_ = ReadGradientFile(path);
    listGradients(gradient_);
    showPreview();
}

void TGradientDialog::LoadButtonClick() {
    if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty()) {
        return;
    }
    try {
        // encodeName turns the name into the bytes the file system uses, which need not be the
        // text's own encoding.
        loadFile(QFile::encodeName(OpenDialog->selectedFiles().constFirst()).toStdString());
    } catch (const std::exception& error) {
        const QString text = QString::fromStdString(error.what());
        // An empty std::function tests false, so a dialog without a handler shows its own message
        // box.
        if (reportError) {
            reportError(text);
        } else {
            QMessageBox::warning(this, windowTitle(), text);
        }
    }
}

void TGradientDialog::showPreview() {
    // One colour per pixel column, computed once and repeated in each of the 28 rows.
    const std::vector<Colour> strip = GradientStrip(gradient_, offset_, kPreviewWidth);
    QImage image(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
    for (int y = 0; y < kPreviewHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kPreviewWidth; ++x) {
            const Colour c = strip[std::size_t(x)];
            line[x] = qRgb(int(RedOf(c)), int(GreenOf(c)), int(BlueOf(c)));
        }
    }
    Preview->setPixmap(QPixmap::fromImage(image));
}
