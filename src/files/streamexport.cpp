#include "streamexport.h"

#include <algorithm>
#include <optional>

#include "export.h"
#include "rowsupply.h"
#include "safefile.h"

namespace {

// A band of this many bytes of pixels keeps the cost of waiting for its last rows small
// against its drawing, yet far below the memory of a large picture.
constexpr std::uint64_t kBandBytes = std::uint64_t(16) << 20;

// Shows the progress of one band as its share of the whole part, and resets only once.
class BandProgress : public ProgressReport {
  public:
    BandProgress(ProgressReport& whole, std::int32_t height) : whole_(whole), height_(height) {}

    void startBand(std::int32_t row0, std::int32_t rows) {
        row0_ = row0;
        rows_ = rows;
    }
    void nulstelling() override {
        if (!reset_) {
            reset_ = true;
            whole_.nulstelling();
        }
    }
    void updateinfovalue(float fraction) override {
        whole_.updateinfovalue(
            float((Extended(row0_) + Extended(fraction) * rows_) / Extended(height_)));
    }

  private:
    ProgressReport& whole_;
    const std::int32_t height_;
    std::int32_t row0_ = 0;
    std::int32_t rows_ = 0;
    bool reset_ = false;
};

}  // namespace

std::int32_t StreamBandRows(std::int32_t width, std::int32_t height) {
    const std::uint64_t row = std::uint64_t(std::max(width, 1)) * sizeof(Colour);
    const std::uint64_t rows = std::max<std::uint64_t>(kBandBytes / row, 1);
    return std::int32_t(std::min<std::uint64_t>(rows, std::uint64_t(std::max(height, 1))));
}

std::uint64_t StreamExportBytes(std::int64_t width, std::int64_t height) {
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
        return UINT64_MAX;
    }
    const std::int32_t band = StreamBandRows(std::int32_t(width), std::int32_t(height));
    return std::uint64_t(width) * std::uint64_t(band) * sizeof(Colour) +
           RowBufferBytes(std::int32_t(width), band) + PngEncoderMemory(width);
}

bool StreamExportFits(std::int64_t width, std::int64_t height, std::uint64_t availableMemory) {
    if (!PngSizeFits(width, height)) {
        return false;
    }
    return StreamExportBytes(width, height) <= availableMemory / 4 * 3;
}

bool StreamPng(const StreamJob& job, const WindowRenderer& render, ProgressReport& progress,
               const std::function<void(const std::function<void()>& commit)>& committer) {
    const std::int32_t bandRows = StreamBandRows(job.width, job.height);
    Bitmap band;
    band.setSize(job.width, bandRows);
    // The file is opened at the encoder's first bytes, after every buffer has been had.
    std::optional<SafeFileWriter> file;
    PngRowWriter writer(job.width, job.height, job.texts, [&](const void* data, std::size_t size) {
        if (!file) {
            file.emplace(job.path);
        }
        file->write(data, size);
    });
    BandProgress bands(progress, job.height);
    for (std::int32_t row0 = 0; row0 < job.height; row0 += bandRows) {
        const std::int32_t rows = std::min(bandRows, job.height - row0);
        if (rows != band.height()) {
            band = Bitmap();
            band.setSize(job.width, rows);
        }
        bands.startBand(row0, rows);
        PixelWindow window = job.window;
        window.row0 += row0;
        render(band, window, bands);
        if (breakRequested != 0) {
            return false;
        }
        for (std::int32_t r = 0; r < rows; ++r) {
            writer.writeRow(band.row(r));
        }
    }
    writer.finish();
    committer([&] { file->commit(); });
    return true;
}
