#include "rowsupply.h"

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "threads.h"

namespace {

// Below this many light pixels a picture is drawn on the calling thread alone: starting threads
// would cost more than they save.
constexpr std::int64_t kMinPixelsForThreads = 1024;
// Rows may be computed at most this far ahead of the row being reported, per thread, and in
// all within this many bytes of row buffers.
constexpr std::int32_t kRowsAheadPerThread = 16;
// How long the caller of a heavy drawing waits for a row before it runs the window's messages.
constexpr std::chrono::milliseconds kPatience{50};
// While rows flow, the caller looks for complete rows at most this often, unless every row is
// complete or the workers have run out of buffers: each wake-up takes a core from a worker.
constexpr std::chrono::milliseconds kLookInterval{2};

constexpr std::size_t kRowBufferBytes = std::size_t(32) << 20;

// The rows of buffer a publication takes: 0 when not even two rows fit the bound, and each row
// is then computed straight into the bitmap after its report, on the calling thread alone.
std::int32_t RingRows(std::int32_t width, std::int32_t height, std::int32_t workers) {
    const std::int64_t threads = std::int64_t(workers) + 1;
    const std::int64_t byMemory =
        std::int64_t(kRowBufferBytes / (sizeof(Colour) * std::size_t(std::max(width, 1))));
    if (byMemory < 2) {
        return 0;
    }
    const std::int64_t rows = std::min(kRowsAheadPerThread * threads, byMemory);
    return std::int32_t(std::min<std::int64_t>(rows, height));
}

// Hands rows out to worker threads and to the calling thread, which also computes rows while
// it waits for the one it must publish next (unless the computer keeps rows in flight: then a
// worker more computes, even where there are no others, and the caller only when no worker could
// be started; the caller takes one row at a time, and a computer of many lanes finishes the last
// points of each row with its other lanes idle). A row lands in a ring of row buffers; a buffer
// is reused only after the caller has copied its row out, which bounds how far the workers run
// ahead. The destructor stops the workers (within one pixel) and joins them.
class RowSupply {
  public:
    RowSupply(const RowsComputer& compute, bool rowsInFlight, std::int32_t width,
              std::int32_t height, std::int32_t workers)
        : compute_(compute),
          width_(width),
          height_(height),
          window_(RingRows(width, height, workers)),
          pixels_(std::size_t(window_) * std::size_t(width)),
          ready_(std::size_t(window_), -1) {
        std::fegetenv(&fpEnvironment_);
        const std::int32_t threads = workers + (rowsInFlight ? 1 : 0);
        for (std::int32_t k = 0; k < threads; ++k) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads: the caller computes what they do not
            }
        }
        callerComputes_ = !rowsInFlight || threads_.empty();
    }
    ~RowSupply() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        spaceFreed_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }
    RowSupply(const RowSupply&) = delete;
    RowSupply& operator=(const RowSupply&) = delete;

    // The pixels of row e, computed here if no worker has done so yet. Rows must be taken in
    // order, each released before the next is taken. With a patience, a caller that does not
    // compute gets nullptr when the row is not complete within it.
    const Colour* take(std::int32_t e,
                       std::optional<std::chrono::milliseconds> patience = std::nullopt) {
        std::unique_lock lock(mutex_);
        bool napped = false;
        for (;;) {
            if (ready_[slot(e)] == e) {
                return buffer(e);
            }
            if (callerComputes_ && claimable()) {
                const std::int32_t k = next_++;
                lock.unlock();
                Claims claims(*this, false);
                compute_(k, claims, stop_);
                lock.lock();
                continue;
            }
            if (!napped && std::chrono::steady_clock::now() < lastLook_ + kLookInterval) {
                // Woken lately: rows completing meanwhile do not wake the caller again
                // (see wakeCaller) until the interval is over.
                napping_ = true;
                rowReady_.wait_until(lock, lastLook_ + kLookInterval);
                napping_ = false;
                napped = true;
                continue;
            }
            bool timedOut = false;
            if (patience) {
                timedOut = rowReady_.wait_for(lock, *patience) == std::cv_status::timeout;
            } else {
                rowReady_.wait(lock);
            }
            lastLook_ = std::chrono::steady_clock::now();
            napped = false;
            if (timedOut && ready_[slot(e)] != e) {
                return nullptr;
            }
        }
    }

    // Row e has been copied out: its buffer may take a later row.
    void release(std::int32_t e) {
        {
            std::lock_guard lock(mutex_);
            published_ = e + 1;
        }
        spaceFreed_.notify_all();
    }

  private:
    // Further rows for a computer call: none for the calling thread, which must get back to
    // publishing.
    class Claims : public RowClaims {
      public:
        Claims(RowSupply& supply, bool further) : supply_(supply), further_(further) {}
        std::int32_t claim() override {
            std::lock_guard lock(supply_.mutex_);
            return further_ && supply_.claimable() ? supply_.next_++ : -1;
        }
        Colour* buffer(std::int32_t row) override { return supply_.buffer(row); }
        void complete(std::int32_t row) override {
            bool wake = false;
            {
                std::lock_guard lock(supply_.mutex_);
                supply_.ready_[supply_.slot(row)] = row;
                ++supply_.completed_;
                wake = supply_.wakeCaller();
            }
            if (wake) {
                supply_.rowReady_.notify_one();
            }
        }

      private:
        RowSupply& supply_;
        const bool further_;
    };

    std::size_t slot(std::int32_t row) const { return std::size_t(row % window_); }
    Colour* buffer(std::int32_t row) { return pixels_.data() + slot(row) * width_; }
    bool claimable() const { return next_ < height_ && next_ < published_ + window_; }
    // Whether the caller is to be woken: always, unless it is napping while rows flow; then only
    // when every row is complete or no buffer is left for the workers' next row.
    bool wakeCaller() const {
        return !napping_ || completed_ == height_ || (next_ < height_ && !claimable());
    }

    void work() {
        std::fesetenv(&fpEnvironment_);
        Claims claims(*this, true);
        std::unique_lock lock(mutex_);
        for (;;) {
            spaceFreed_.wait(lock, [this] { return stop_ || next_ >= height_ || claimable(); });
            if (stop_ || next_ >= height_) {
                return;
            }
            const std::int32_t k = next_++;
            lock.unlock();
            const bool complete = compute_(k, claims, stop_);
            lock.lock();
            if (!complete) {
                return;
            }
        }
    }

    const RowsComputer& compute_;
    const std::int32_t width_;
    const std::int32_t height_;
    const std::int32_t window_;
    std::vector<Colour> pixels_;
    std::fenv_t fpEnvironment_;

    std::mutex mutex_;
    std::condition_variable rowReady_;    // a row is complete (the caller waits on it)
    std::condition_variable spaceFreed_;  // a buffer came free or the work ends
    std::vector<std::int32_t> ready_;     // per buffer: the row it holds complete, or -1
    std::int32_t next_ = 0;               // the next row nobody has claimed yet
    std::int32_t published_ = 0;          // rows already copied out
    std::int32_t completed_ = 0;          // rows complete
    bool napping_ = false;                // the caller waits without wanting every row's news
    // When the caller last looked for complete rows.
    std::chrono::steady_clock::time_point lastLook_ = std::chrono::steady_clock::now();
    std::atomic<bool> stop_ = false;
    bool callerComputes_ = true;

    std::vector<std::thread> threads_;
};

// A picture so small and light that the calling thread draws it alone.
bool DrawnAlone(std::int32_t width, std::int32_t height, PixelCost cost) {
    return cost == PixelCost::Light && std::int64_t(width) * height < kMinPixelsForThreads;
}

std::int32_t WorkerCount(std::int32_t width, std::int32_t height, PixelCost cost) {
    if (DrawnAlone(width, height, cost) || RingRows(width, height, 0) == 0) {
        return 0;
    }
    return std::clamp(RenderThreads() - 1, 0, height - 1);
}

// Rows computed straight into the bitmap, one at a time, with no further rows to claim.
class InPlace : public RowClaims {
  public:
    explicit InPlace(Bitmap& bitmap) : bitmap_(bitmap) {}
    std::int32_t claim() override { return -1; }
    Colour* buffer(std::int32_t row) override { return bitmap_.row(row); }
    void complete(std::int32_t) override {}

  private:
    Bitmap& bitmap_;
};

void Publish(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
             const RowsComputer& compute, bool rowsInFlight, PixelCost cost) {
    const std::int32_t h = bitmap.height();
    const std::int32_t w = bitmap.width();
    const std::int32_t workers = WorkerCount(w, h, cost);
    const bool inPlace = RingRows(w, h, workers) == 0;
    const std::atomic<bool> noStop = false;
    // Heavy rows can take seconds each: the caller leaves them to the workers and runs the
    // window's messages while it waits, so that a stop or a close is seen before the row ends.
    const bool patient = cost == PixelCost::Heavy;
    const auto stopped = [&] {
        return view.drawState != dsDrawing || breakRequested != 0 || bitmap.width() != w ||
               bitmap.height() != h;
    };
    // Started after the first check, so a call that stops at once starts no threads.
    std::optional<RowSupply> rows;
    for (std::int32_t e = 0; e < h; ++e) {
        progress.updateinfovalue(float(Extended(e) / h));
        if (view.drawState != dsDrawing || breakRequested != 0) {
            return;
        }
        if (bitmap.width() != w || bitmap.height() != h) {
            return;  // resized by a handler: the rows no longer fit
        }
        if (inPlace) {
            // No handler runs until the next report, so nothing can stop or resize meanwhile.
            InPlace here(bitmap);
            compute(e, here, noStop);
            continue;
        }
        if (!rows) {
            rows.emplace(compute, (rowsInFlight || patient) && !DrawnAlone(w, h, cost), w, h,
                         workers);
        }
        const Colour* row = nullptr;
        while ((row = rows->take(e, patient ? std::optional(kPatience) : std::nullopt)) ==
               nullptr) {
            progress.idle();
            if (stopped()) {
                return;
            }
        }
        std::memcpy(bitmap.row(e), row, sizeof(Colour) * std::size_t(w));
        rows->release(e);
    }
}

}  // namespace

void PublishRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                 const RowComputer& compute, PixelCost cost) {
    Publish(
        bitmap, view, progress,
        [&compute](std::int32_t row, RowClaims& rows, const std::atomic<bool>& stop) {
            if (!compute(row, rows.buffer(row), stop)) {
                return false;
            }
            rows.complete(row);
            return true;
        },
        false, cost);
}

void PublishRows(Bitmap& bitmap, const ViewState& view, ProgressReport& progress,
                 const RowsComputer& compute, PixelCost cost) {
    Publish(bitmap, view, progress, compute, true, cost);
}

std::uint64_t RowBufferBytes(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return std::uint64_t(RingRows(width, height, WorkerCount(width, height, PixelCost::Heavy))) *
           std::uint64_t(width) * sizeof(Colour);
}
