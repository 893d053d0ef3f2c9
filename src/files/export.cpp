#include "export.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>

#include "../expr/newparser.h"
#include "rowsupply.h"

namespace {

std::uint64_t machineMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kib = 0;
        if (fields >> name >> kib && name == "MemAvailable:") {
            return kib * 1024;
        }
    }
    // Without the kernel's estimate, count on half of the physical memory.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) / 2 : 0;
}

// In a container the memory limit of the control group may lie far below the machine's.
std::optional<std::uint64_t> groupMemory() {
    std::ifstream maxFile("/sys/fs/cgroup/memory.max");
    std::ifstream currentFile("/sys/fs/cgroup/memory.current");
    std::uint64_t max = 0, current = 0;
    if (!(maxFile >> max) || !(currentFile >> current)) {
        return std::nullopt;  // no limit ("max"), or no control group of version 2
    }
    return max > current ? max - current : 0;
}

}  // namespace

std::uint64_t AvailableMemory() {
    const std::uint64_t machine = machineMemory();
    const std::optional<std::uint64_t> group = groupMemory();
    return group ? std::min(machine, *group) : machine;
}

bool ExportSizeFits(std::int64_t width, std::int64_t height, std::uint64_t availableMemory,
                    ImageFormat format) {
    if (!ImageSizeFits(format, width, height)) {
        return false;
    }
    // Every buffer the export takes (the pixels, the renderer's rows, the writer's buffers), and
    // a quarter of what is available left over for the rest of the system. Both sides are below
    // 2^31, so the pixels' bytes cannot overflow.
    const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * sizeof(Colour) +
                                 RowBufferBytes(std::int32_t(width), std::int32_t(height)) +
                                 ImageWriterBytes(format, width, height);
    return needed <= availableMemory / 4 * 3;
}

bool SizeExportBitmap(Bitmap& bitmap, const std::string& widthText, const std::string& heightText,
                      std::uint64_t availableMemory, ImageFormat format) {
    try {
        const std::int32_t width = EvalInteger(widthText);
        if (width < 1) {
            return false;
        }
        const std::int32_t height = EvalInteger(heightText);
        if (!ExportSizeFits(width, height, availableMemory, format)) {
            return false;
        }
        bitmap.setSize(width, height);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
