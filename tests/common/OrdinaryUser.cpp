/*
 * Runs a test body as the unprivileged user when the process is root, and runs it in place
 * otherwise. Under root, the given paths are handed to that user and a forked child drops its
 * groups, gid and uid. The child runs the body under a gtest reporter that intercepts every
 * failure and writes those failures into a pipe as NUL-ended file, line and message triples. The
 * parent reads the pipe to its end, reaps the child and hands the paths back to itself. It then
 * raises each failure again at its original file and line.
 */
#include "tests/common/OrdinaryUser.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace testkit {
namespace {

// Gives `path` and everything below it (links themselves, never their targets) to uid:gid.
void Chown(const std::string& path, uid_t uid, gid_t gid) {
    std::error_code ec;
    if (lchown(path.c_str(), uid, gid) != 0) ADD_FAILURE() << "cannot hand over " << path << ": " << std::strerror(errno);
    // symlink_status keeps a link to a directory from being descended into. The recursive iterator
    // does not follow directory links by default either.
    if (!fs::is_directory(fs::symlink_status(path, ec))) return;
    // An iteration error ends the walk without a report; only a failed lchown is reported.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (lchown(it->path().c_str(), uid, gid) != 0)
            ADD_FAILURE() << "cannot hand over " << it->path() << ": " << std::strerror(errno);
}

bool WriteAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        // EINTR is retried without counting anything. A zero-byte write counts as failure, so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One failure on the pipe: file, line and message, each ended by a NUL.
std::string Encode(const ::testing::TestPartResult& r) {
    // A null file name becomes empty so that the three NULs still line up for the parent's three
    // getline calls.
    std::string s = r.file_name() ? r.file_name() : "";
    s += '\0';
    s += std::to_string(r.line_number());
    s += '\0';
    s += r.message();
    s += '\0';
    return s;
}

}  // namespace

bool IsRoot() { return geteuid() == 0; }

OrdinaryUserIds OrdinaryUser() {
    if (const passwd* pw = getpwnam("nobody")) return {pw->pw_name, pw->pw_uid, pw->pw_gid};
    // These fallback ids are used when the passwd database has no such entry.
    return {"nobody", 65534, 65534};
}

void AsOrdinaryUser(const std::vector<std::string>& handOver, const std::function<void()>& body) {
    if (!IsRoot()) {
        body();
        return;
    }
    const OrdinaryUserIds user = OrdinaryUser();
    const uid_t uid = user.uid;
    const gid_t gid = user.gid;
    // The paths are handed over before the fork, so the child can still use them once it is
    // unprivileged.
    for (const std::string& p : handOver) Chown(p, uid, gid);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0) << std::strerror(errno);
    // Flushing stdio here keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        // setgroups must come first and setgid must come before setuid, because after setuid the
        // process may no longer change its groups or gid. The geteuid check catches a drop that
        // reported success but left the process as root.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || geteuid() == 0) {
            // This uses the same triple format as Encode, so the parent shows it like any other
            // failure.
            report = std::string(__FILE__) + '\0' + std::to_string(__LINE__) + '\0' +
                     "cannot become the user nobody: " + std::strerror(errno) + '\0';
        } else {
            ::testing::TestPartResultArray results;
            {
                ::testing::ScopedFakeTestPartResultReporter intercept(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                try {
                    body();
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "threw: " << e.what();
                } catch (...) {
                    ADD_FAILURE() << "threw something";
                }
            }
            // Only failed results are sent; other results, such as skips, are dropped.
            for (int i = 0; i < results.size(); ++i)
                if (results.GetTestPartResult(i).failed()) report += Encode(results.GetTestPartResult(i));
        }
        const bool sent = WriteAll(fds[1], report);
        std::fflush(nullptr);
        // _exit skips the atexit handlers and static destructors inherited from the parent,
        // gtest's included. Exit status 1 tells the parent that its report may be incomplete.
        _exit(sent ? 0 : 1);
    }
    // The parent closes its write end so that read sees end-of-file once the child has exited.
    close(fds[1]);
    std::string report;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The paths go to this process's real uid and gid.
    for (const std::string& p : handOver) Chown(p, getuid(), getgid());

    std::istringstream in(report);
    std::string file, line, message;
    // All three getline calls must succeed, so a truncated last triple is dropped.
    while (std::getline(in, file, '\0') && std::getline(in, line, '\0') && std::getline(in, message, '\0'))
        ADD_FAILURE_AT(file.c_str(), std::atoi(line.c_str())) << "(as the user nobody) " << message;
    // A child killed by a signal, for example by a crash inside body, writes no report, so this
    // may be the only failure seen.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the part run as the user nobody did not end normally (status " << status << ")";
}

}  // namespace testkit
