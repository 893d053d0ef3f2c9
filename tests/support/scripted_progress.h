#pragma once
// A progress reporter for tests: records every reset and report, and can run an action
// inside the report of a chosen row, as a user's click or Cancel would during the pump.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "progress.h"

class ScriptedProgress : public ProgressReport {
  public:
    void nulstelling() override {
        breakRequested = 0;
        log.push_back("reset");
    }
    void updateinfovalue(float fraction) override {
        progressFraction = fraction;
        fractions.push_back(fraction);
        log.push_back("report");
        const int row = reportsSinceStart++;
        if (auto it = atReport.find(row); it != atReport.end()) {
            it->second();
        }
        if (everyReport) {
            everyReport(row);
        }
    }

    std::vector<std::string> log;
    std::vector<float> fractions;
    // Actions keyed by the index of the report, counted over the reporter's whole life.
    std::map<int, std::function<void()>> atReport;
    std::function<void(int)> everyReport;
    int reportsSinceStart = 0;
};
