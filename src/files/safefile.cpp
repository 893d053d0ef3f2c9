#include "safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// As many links in a row as the kernel itself follows before it gives up.
constexpr int kMaxLinks = 40;

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the name that is finally written, which need not exist yet (a
// dangling link creates its target). Returns 0 or the errno of the failure.
int resolveLinks(std::string path, std::string& resolved) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            resolved = path;
            return 0;
        }
        std::vector<char> link(std::size_t(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) {
            return errno;
        }
        if (std::size_t(n) >= link.size()) {
            continue;  // the link changed under us: read it again
        }
        const std::string next(link.data(), std::size_t(n));
        path = !next.empty() && next[0] == '/' ? next : folderOf(path) + "/" + next;
    }
    return ELOOP;
}

mode_t createMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

SafeFileWriter::SafeFileWriter(const std::string& path) : path_(path) {
    if (path.empty()) {
        fail(ENOENT);
    }
    if (int error = resolveLinks(path, target_)) {
        fail(error);
    }
    struct stat existing;
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A FIFO without a reader would block the open: it is refused instead ("No such device
        // or address"). Once open, writes wait for the reader as usual.
        regular_ = false;
        fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            fail(errno);
        }
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            fail(errno);
        }
        return;
    }
    mode_t mode = createMode();
    if (exists) {
        // The rename would need only the folder's permission: ask the file itself, as a
        // direct write would.
        const int probe = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) {
            fail(errno);
        }
        ::close(probe);
        mode = existing.st_mode & 07777;
    }
    // A short name of its own, so that a target name near the system's limit still works.
    std::string pattern = folderOf(target_) + "/.fravelo-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ >= 0) {
        temp_.assign(name.data());
        if (::fchmod(fd_, mode) != 0) {
            fail(errno);
        }
        return;
    }
    // No temporary file in this folder (not writable, full of names, ...): write the target
    // itself; its own error, if any, is the one the user needs to see.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        fail(errno);
    }
}

SafeFileWriter::~SafeFileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
    }
}

void SafeFileWriter::write(const void* data, std::size_t size) {
    if (fd_ < 0) {
        fail(EBADF);
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        bytes += n;
        size -= std::size_t(n);
    }
}

void SafeFileWriter::commit() {
    if (fd_ < 0) {
        fail(EBADF);
    }
    // A FIFO or a device has nothing to flush to a disk.
    if (regular_ && ::fsync(fd_) != 0) {
        fail(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail(errno);
    }
    if (!temp_.empty()) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            fail(errno);
        }
        temp_.clear();
    }
}

void SafeFileWriter::fail(int error) {
    // A failure ends the writer at once: a constructor that throws has no destructor to run.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    throw FileWriteError("Cannot write the file \"" + path_ + "\": " + std::strerror(error));
}
