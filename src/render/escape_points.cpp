/*
 * Pulls points in turn, finishing each with EscapeIndex's answer before asking for the next.
 */
#include "escape_points.h"

#include "escape.h"

bool IterateEscapesOneByOne(EscapePoints& points, std::int32_t maxIterations, Extended limit,
                            const std::atomic<bool>& stop) {
    Extended x = 0, y = 0;
    std::int64_t id = 0;
    while (points.next(x, y, id)) {
        // Tested only between points, so a stop drops the point just taken, without finish.
        if (stop.load(std::memory_order_relaxed)) {
            return false;
        }
        points.finish(id, EscapeIndex(x, y, maxIterations, limit));
    }
    return true;
}
