#pragma once
// Writing a file so that a failed write never destroys the file it replaces: the bytes go to a
// temporary file in the target's folder, which is renamed over the target only once complete.
//
// The name is followed the way a user means it: a symbolic link is resolved and its target
// written; an existing target that is not a regular file (a FIFO, a device) is written directly;
// an existing file that the user may not write is refused with the system's reason, as a direct
// write would be; a writable file in a folder where no temporary file can be made is written
// directly. A new file gets the mode a plain create gives (0666 less the umask); a replaced file
// keeps its mode.

#include <cstddef>
#include <stdexcept>
#include <string>

// Raised when a file cannot be written; what() names the file and the system's reason.
class FileWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SafeFileWriter {
  public:
    // Opens the temporary file (or the target itself, where it is written directly).
    explicit SafeFileWriter(const std::string& path);
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;
    // Without a commit: closes the file and removes the temporary file; the target is untouched
    // (unless it was being written directly).
    ~SafeFileWriter();

    // Every operation throws FileWriteError on failure and then leaves nothing open and no
    // temporary file behind.
    void write(const void* data, std::size_t size);
    // Flushes the bytes to the disk and puts the file in place of the target.
    void commit();

  private:
    // Closes the file, removes the temporary file and throws.
    [[noreturn]] void fail(int error);

    std::string path_;    // as the caller named it, for the messages
    std::string target_;  // the file that is finally written, links resolved
    std::string temp_;    // empty when the target is written directly
    int fd_ = -1;
    bool regular_ = true;
};
