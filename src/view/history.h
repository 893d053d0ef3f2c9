#pragma once
// Back and forward through the places the view has been. The window records the place it is
// leaving before every change (a click, Options, the wheel, a key, opening a location) and asks
// for the place to show on Back and Forward; it keeps no list of its own.

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "viewplace.h"

class ViewHistory {
  public:
    static constexpr std::size_t kDefaultCapacity = 1000;

    // home is the start-up view; capacity bounds the places kept behind the current one (at
    // least 1), the oldest being dropped first.
    explicit ViewHistory(const ViewPlace& home, std::size_t capacity = kDefaultCapacity);

    // A change leaves the place `left`: Back will return to it. Drops every forward place.
    void Record(const ViewPlace& left);

    bool CanGoBack() const { return !back_.empty(); }
    bool CanGoForward() const { return !forward_.empty(); }

    // The place to show instead of `current`, which Forward (or Back) will then return to;
    // nothing when there is nowhere to go, and the history is then unchanged.
    std::optional<ViewPlace> Back(const ViewPlace& current);
    std::optional<ViewPlace> Forward(const ViewPlace& current);

    const ViewPlace& HomePlace() const { return home_; }
    std::size_t BackCount() const { return back_.size(); }
    std::size_t ForwardCount() const { return forward_.size(); }

  private:
    void pushBack(const ViewPlace& place);

    ViewPlace home_;
    std::size_t capacity_;
    std::deque<ViewPlace> back_;      // oldest first
    std::vector<ViewPlace> forward_;  // nearest last
};
