/*
 * Runs SafeFileWriter against a real file system and looks at what it leaves behind: contents,
 * modes, links, folder entries and open descriptors. The tests that commit go through one helper,
 * which constructs a writer, writes and commits, and turns a thrown FileWriteError into text; an
 * empty text means success. Each test has its own temporary folder, so counting the entries shows
 * whether a temporary file stayed. The umask, the file size limit and the signal handling belong
 * to the whole process and are put back right after use; the user id changes only in a forked
 * child.
 */
#include "safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as "", the same as an empty one, so a test that cares about
// the difference also has to ask whether the file exists.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Writes the text through a SafeFileWriter; returns "" or the error's text.
std::string save(const std::string& path, const std::string& text) {
    // The commit is inside the try as well, so an error raised only when the target is replaced is
    // reported like one from opening or writing. Other exception types pass through and fail the
    // test.
    try {
        SafeFileWriter file(path);
        file.write(text.data(), text.size());
        file.commit();
        return "";
    } catch (const FileWriteError& e) {
        return e.what();
    }
}

// The end of the message for a file that cannot be written, built by appending: GCC 12 warns
// wrongly about `"\"" + path`.
std::string because(const std::string& path, const std::string& reason) {
    std::string text(1, '"');
    text.append(path).append("\": ").append(reason);
    return text;
}

// Uses lstat, so a symbolic link reports its own type and not its target's. If the call fails, the
// zeroed struct gives mode 0, which matches none of the expected modes.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode;
}

// The count includes the descriptor that the iterator itself holds on the folder. It is there in
// each call, so two counts can be compared, but a single one is one too high.
int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// Runs the check as an unprivileged user (root may write anything), in a child process when the
// test runs as root. The check returns 0 when it holds.
int asUnprivilegedUser(const std::function<int()>& check) {
    if (::geteuid() != 0) {
        return check();
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. If a step fails the check is not run, and 99 reports that the child never became
        // unprivileged. _exit ends the child without running the parent's exit handlers or the
        // destructors of the test's objects, such as its TempDir.
        const bool dropped =
            ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped ? check() : 99);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only the check's exit code comes back, so the check has to return a small number; an
    // assertion failing inside the child would not be counted here. 98 means that the child was
    // ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// A folder that the unprivileged user can enter.
void openToAll(const TempDir& dir) {
    fs::permissions(dir.path, fs::perms::all);
}

}  // namespace

TEST(SafeFile, NewAndReplacedFilesGetTheirModesAndNoTemporaryFileStays) {
    TempDir dir;
    // A new file gets 0666 without the bits of the umask: 0666 & ~027 = 0640. The old umask
    // returns before anything is checked or written.
    const mode_t saved = ::umask(027);
    EXPECT_EQ(save(dir.file("new"), "fresh"), "");
    ::umask(saved);
    EXPECT_EQ(readText(dir.file("new")), "fresh");
    EXPECT_EQ(modeOf(dir.file("new")) & 07777, 0640u);

    // 0604 is a mode that a umask of 027 would not produce from 0666, so finding it afterwards
    // shows that it was carried over from the replaced file.
    writeText(dir.file("old"), "old contents");
    ::chmod(dir.file("old").c_str(), 0604);
    EXPECT_EQ(save(dir.file("old"), "new"), "");
    EXPECT_EQ(readText(dir.file("old")), "new");
    EXPECT_EQ(modeOf(dir.file("old")) & 07777, 0604u);
    EXPECT_EQ(dir.entryCount(), 2u);
}

TEST(SafeFile, WithoutACommitTheTargetIsUntouchedAndNothingStaysOpen) {
    TempDir dir;
    writeText(dir.file("kept"), "kept");
    const int before = openDescriptors();
    {
        // The inner scope destroys the writer after a partial write with no commit; the descriptor
        // count and the folder are looked at only after that.
        SafeFileWriter file(dir.file("kept"));
        file.write("half", 4);
    }
    { SafeFileWriter file(dir.file("never")); }
    EXPECT_EQ(readText(dir.file("kept")), "kept");
    EXPECT_FALSE(fs::exists(dir.file("never")));
    EXPECT_EQ(dir.entryCount(), 1u);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(SafeFile, AFailedWriteClosesTheFileAndRemovesTheTemporaryFile) {
    TempDir dir;
    writeText(dir.file("precious"), "precious");
    const int before = openDescriptors();
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit drops, since a process may raise that again up to its hard limit without
    // privileges. Writing 5000 bytes against a limit of 1000 then fails with "File too large".
    // SIGXFSZ has to be ignored before the limit applies, because its default action ends the
    // process; both are put back in reverse order.
    small.rlim_cur = 1000;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string error = save(dir.file("precious"), std::string(5000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(error.find(because(dir.file("precious"), "File too large")), std::string::npos)
        << error;
    EXPECT_EQ(readText(dir.file("precious")), "precious");
    EXPECT_EQ(dir.entryCount(), 1u);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(SafeFile, SymbolicLinksAreFollowedToTheFileTheyNameAndStayLinks) {
    TempDir dir;
    fs::create_directory(dir.path / "real");
    writeText(dir.path / "real" / "picture", "old");
    fs::create_symlink(dir.path / "real" / "picture", dir.path / "absolute");
    // A relative target counts from the folder that holds the link, not from the working
    // directory, so a writer that resolves it wrongly would miss real/picture.
    fs::create_symlink("real/picture", dir.path / "relative");
    fs::create_symlink("absolute", dir.path / "chain");
    fs::create_symlink("real/absent", dir.path / "dangling");
    fs::create_symlink("loop", dir.path / "loop");
    const struct {
        const char* link;
        const char* target;
    } cases[] = {
        {"absolute", "real/picture"},
        {"relative", "real/picture"},
        {"chain", "real/picture"},
        {"dangling", "real/absent"},  // the link's target is created
    };
    for (const auto& c : cases) {
        // The text written is the link's own name. Three cases share one target, so different
        // texts show that this very save reached it, not an earlier one.
        EXPECT_EQ(save(dir.file(c.link), c.link), "") << c.link;
        EXPECT_TRUE(fs::is_symlink(dir.path / c.link)) << c.link;
        EXPECT_EQ(readText(dir.path / c.target), c.link);
    }
    // Only picture and the newly created absent may be in the real folder; a temporary file left
    // beside the target would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "real"), fs::directory_iterator()),
              2);
    const std::string loop = save(dir.file("loop"), "x");
    EXPECT_NE(loop.find("Too many levels of symbolic links"), std::string::npos) << loop;
    EXPECT_EQ(dir.entryCount(), 6u);
}

TEST(SafeFile, AFifoOrADeviceIsWrittenDirectlyAndStaysWhatItIs) {
    TempDir dir;
    const fs::path fifo = dir.path / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Without a reader a FIFO would block the writer for good: it is refused instead.
    const std::string noReader = save(fifo, "lost");
    EXPECT_NE(noReader.find("No such device or address"), std::string::npos) << noReader;

    // O_NONBLOCK lets the reading end open at once although nobody writes yet. With it open, the
    // save finds a reader, and its 16 bytes wait in the pipe until the read below.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(save(fifo, "through the pipe"), "");
    char got[64] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 16);
    EXPECT_STREQ(got, "through the pipe");
    ::close(reader);
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
    EXPECT_EQ(dir.entryCount(), 1u);

    if (::access("/dev/null", W_OK) == 0) {
        EXPECT_EQ(save("/dev/null", "nothing"), "");
        EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
    }
}

TEST(SafeFile, AFileWithoutWritePermissionIsRefusedEvenInAWritableFolder) {
    TempDir dir;
    openToAll(dir);
    writeText(dir.file("locked"), "locked");
    ::chmod(dir.file("locked").c_str(), 0444);
    // The folder allows creating and renaming, so replacing the file would succeed; the refusal
    // has to come from the file's own mode 0444.
    const std::string path = dir.file("locked");
    const int result = asUnprivilegedUser([&] {
        const std::string error = save(path, "replaced");
        return error.find(because(path, "Permission denied")) != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readText(dir.file("locked")), "locked");
    EXPECT_EQ(dir.entryCount(), 1u);
}

TEST(SafeFile, AWritableFileInAFolderWithoutWritePermissionIsWrittenDirectly) {
    TempDir dir;
    writeText(dir.file("open"), "old");
    ::chmod(dir.file("open").c_str(), 0666);
    // Mode 0555 leaves no write bit even for the owner, so an unprivileged run cannot create a
    // temporary file here, whoever owns the folder.
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const std::string path = dir.file("open");
    const std::string absent = dir.file("absent");
    const int result = asUnprivilegedUser([&] { return save(path, "new").empty() ? 0 : 1; });
    // Where neither a temporary file nor the file itself can be made: the file's own reason.
    const int refused = asUnprivilegedUser([&] {
        const std::string error = save(absent, "x");
        return error.find(because(absent, "Permission denied")) != std::string::npos ? 0 : 1;
    });
    // Gives the owner write permission again, without which the folder's entries could not be
    // deleted.
    fs::permissions(dir.path, fs::perms::owner_all);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(readText(path), "new");
    EXPECT_EQ(modeOf(path) & 07777, 0666u);
    EXPECT_EQ(dir.entryCount(), 1u);
}

TEST(SafeFile, ALongNameThatTheSystemAllowsWorks) {
    TempDir dir;
    // Linux file systems commonly allow 255 bytes in a name. 250 fits, but a temporary name made
    // by adding more than five characters to it would not; the six added below make 256, one too
    // many.
    const std::string name(250, 'n');
    writeText(dir.file(name), "old");
    EXPECT_EQ(save(dir.file(name), "new"), "");
    EXPECT_EQ(readText(dir.file(name)), "new");
    EXPECT_EQ(save(dir.file(name + "xxxxxx"), "too long"),
              "Cannot write the file " + because(dir.file(name + "xxxxxx"), "File name too long"));
    EXPECT_EQ(dir.entryCount(), 1u);
}
