/*
 * Moves places between two stacks: going back or forward takes the nearest place from one and puts
 * the current place on the other.
 */
#include "history.h"

#include <algorithm>

ViewHistory::ViewHistory(const ViewPlace& home, std::size_t capacity)
    : home_(home), capacity_(std::max<std::size_t>(capacity, 1)) {}

void ViewHistory::Record(const ViewPlace& left) {
    forward_.clear();
    pushBack(left);
}

void ViewHistory::pushBack(const ViewPlace& place) {
    // The capacity is at least 1, so a full deque has a front to drop.
    if (back_.size() == capacity_) {
        back_.pop_front();
    }
    back_.push_back(place);
}

std::optional<ViewPlace> ViewHistory::Back(const ViewPlace& current) {
    if (back_.empty()) {
        return std::nullopt;
    }
    ViewPlace place = back_.back();
    back_.pop_back();
    // One place left back_ for this one, so both lists together stay within capacity_.
    forward_.push_back(current);
    return place;
}

std::optional<ViewPlace> ViewHistory::Forward(const ViewPlace& current) {
    if (forward_.empty()) {
        return std::nullopt;
    }
    ViewPlace place = forward_.back();
    forward_.pop_back();
    pushBack(current);  // not Record: the other forward places stay
    return place;
}
