/*
 * Each object owns one uniquely named folder under /tmp for its lifetime.
 */
#pragma once
// A temporary folder removed with everything in it at the end of a test.

#include <stdlib.h>

#include <filesystem>
#include <string>

class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/fravelo-test-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() {
        // With an error_code, a failed removal is not thrown; an exception leaving a destructor
        // would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // A copy's destructor would delete the folder still in use.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path / name).string(); }
    std::size_t entryCount() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path)) {
            ++n;
        }
        return n;
    }

    std::filesystem::path path;
};
