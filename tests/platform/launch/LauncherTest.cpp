// Launching items with their default application: real bundles, scripts and archives, run as
// real child processes; what would reach the browser or xdg-open is read back from the journal.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/files/FileItem.h"
#include "platform/launch/Launcher.h"
#include "platform/mac/Shell.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;
using platform::FileItem;
using platform::Launcher::Launch;
using platform::Launcher::LaunchTied;
using platform::Launcher::OpenURL;

namespace {

struct ZipEntry {
    std::string name;      // ends in "/" for a folder
    std::string data;
};

// Writes a zip with exactly the entry names given, hostile ones included.
void WriteZip(const std::string& hostPath, const std::vector<ZipEntry>& entries) {
    fs::create_directories(fs::path(hostPath).parent_path());
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, hostPath.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        bool folder = !e.name.empty() && e.name.back() == '/';
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        archive_entry_set_size(entry, folder ? 0 : static_cast<la_int64_t>(e.data.size()));
        archive_write_header(a, entry);
        if (!folder) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Every item under a host folder, as relative paths.
std::set<std::string> Tree(const std::string& hostFolder) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(hostFolder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), hostFolder).string();
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        out.insert(rel);
        // The emulated boot volume links back to the root; do not walk into it.
        if (it->is_symlink()) it.disable_recursion_pending();
    }
    return out;
}

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal_ = testkit::ScratchHost() + "/journal.txt";
        setenv("VARNO_JOURNAL", journal_.c_str(), 1);
        setenv("VARNO_NO_BROWSER", "1", 1);
    }
    void TearDown() override {
        unsetenv("VARNO_JOURNAL");
        unsetenv("VARNO_NO_BROWSER");
    }
    std::vector<std::string> JournalLines() {
        std::vector<std::string> lines;
        std::ifstream in(journal_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string journal_;
};

// A script that records its arguments, environment and circumstances in a marker file.
std::string MarkerScript(const std::string& markerHost, int exitStatus = 0) {
    return "#!/bin/sh\n"
           "{\n"
           "  echo \"args=$*\"\n"
           "  echo \"root=$VARNO_MAC_ROOT\"\n"
           "  echo \"path1=${PATH%%:*}\"\n"
           "  echo \"cwd=$(pwd -P)\"\n"
           "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat) pid=$$\"\n"
           "} > '" + markerHost + "'\n"
           "exit " + std::to_string(exitStatus) + "\n";
}

std::map<std::string, std::string> MarkerFields(const std::string& markerHost) {
    std::map<std::string, std::string> out;
    std::istringstream in(testkit::ReadHostFile(markerHost));
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Waits, a bounded number of times, for `ready`; whether it came.
template <typename F>
bool Eventually(F ready) {
    for (int i = 0; i < 3000; ++i) {
        if (ready()) return true;
        ::usleep(10000);
    }
    return ready();
}

// A script that writes its pid to `pidFile` (whole, by a rename) and then becomes `sleep`.
std::string SleeperScript(const std::string& pidFile) {
    return "#!/bin/sh\necho $$ > '" + pidFile + ".w' && mv '" + pidFile + ".w' '" + pidFile + "'\nexec sleep 600\n";
}

// The pid a sleeper wrote, once the process is `sleep` itself; 0 when that never happened.
int SleeperPid(const std::string& pidFile) {
    int pid = 0;
    const bool came = Eventually([&] {
        pid = std::atoi(testkit::ReadHostFile(pidFile).c_str());
        return pid > 0 && testkit::ReadHostFile("/proc/" + std::to_string(pid) + "/comm") == "sleep\n";
    });
    return came ? pid : 0;
}

// A process that is gone or only waits to be collected.
bool Ended(int pid) {
    const std::string stat = testkit::ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// A child of ours running the program `name`, once there is one; 0 when none came.
int ChildNamed(const std::string& name) {
    int found = 0;
    Eventually([&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string stat = testkit::ReadHostFile(entry.path().string() + "/stat");
            const std::size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            if (parent == getpid() && stat.substr(open + 1, close - open - 1) == name) found = std::atoi(stat.c_str());
        }
        return found > 0;
    });
    return found;
}

// One "Sig...:" field of /proc/<pid>/status, as a number.
unsigned long long SignalField(const std::string& pid, const std::string& field) {
    std::istringstream in(testkit::ReadHostFile("/proc/" + pid + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    ADD_FAILURE() << "no " << field << " for " << pid;
    return ~0ull;
}

}  // namespace

// Bundles run their Contents/MacOS program, found the way the Mac finds it, in a session of their
// own, with our environment and the stand-ins first on PATH; the journal names the bundle.
TEST_F(LauncherTest, ApplicationBundlesRunTheirProgram) {
    struct Case {
        std::string bundle;                            // mac path of the .app
        std::vector<std::pair<std::string, unsigned>> programs;  // Contents/MacOS/<name>, mode
        std::string plist;                             // Contents/Info.plist, empty for none
        std::string expected;                          // which program must run
    };
    const std::string plist =
        "<?xml version=\"1.0\"?><plist><dict><key>CFBundleName</key><string>Tool</string>"
        "<key>CFBundleExecutable</key><string>Runner</string></dict></plist>";
    const std::vector<Case> cases = {
        {"/Applications/Tool.app", {{"Tool", 0755}}, "", "Tool"},
        {"/Applications/Tool.app", {{"Aaa", 0755}, {"Runner", 0755}, {"Tool", 0755}}, plist, "Runner"},
        {"/Applications/Odd Name.app", {{"Helper", 0755}, {"readme", 0644}}, "", "Helper"},
        {"/Users/me/Desktop/Setup.APP", {{"Setup", 0755}}, "", "Setup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle + " -> " + c.expected);
        std::error_code ec;
        fs::remove_all(testkit::Host(c.bundle), ec);
        std::string marker = testkit::ScratchHost() + "/marker-" + c.expected;
        fs::remove(marker, ec);
        for (const auto& [name, mode] : c.programs) {
            std::string body = name == c.expected ? MarkerScript(marker)
                                                  : "#!/bin/sh\necho wrong > '" + marker + "'\n";
            testkit::WriteFile(c.bundle + "/Contents/MacOS/" + name, body, mode);
        }
        if (!c.plist.empty()) testkit::WriteFile(c.bundle + "/Contents/Info.plist", c.plist);

        auto handle = Launch(*FileItem::FromPath(c.bundle), {"one", "two words"});
        ASSERT_TRUE(handle->Started());
        EXPECT_EQ(handle->Wait(), 0);
        EXPECT_TRUE(handle->Finished());
        auto fields = MarkerFields(marker);
        EXPECT_EQ(fields["args"], "one two words");
        EXPECT_EQ(fields["root"], testkit::RootHost());
        EXPECT_EQ(fields["path1"], platform::Shell::StandInFolder());
        EXPECT_EQ(fields["cwd"], fs::canonical(testkit::RootHost()).string());
        // Detached: the program leads a session of its own.
        auto sidPid = fields["sid"];
        std::string sid = sidPid.substr(0, sidPid.find(' '));
        EXPECT_EQ("sid=" + sid + " pid=" + sid, "sid=" + sidPid);
        EXPECT_EQ(JournalLines().back(), "launch " + c.bundle);
    }
}

// Executables run directly with their arguments; the exit status comes back through the handle.
TEST_F(LauncherTest, ExecutablesRunAndReportTheirStatus) {
    struct Case {
        std::string script;
        int expected;
    };
    const std::string marker = testkit::ScratchHost() + "/ran";
    const std::vector<Case> cases = {
        {"#!/bin/sh\necho \"$1\" > '" + marker + "'\nexit 0\n", 0},
        {"#!/bin/sh\necho \"$1\" > '" + marker + "'\nexit 3\n", 3},
        // No "#!" line: it still runs, through /bin/sh.
        {"echo \"$1\" > '" + marker + "'\nexit 7\n", 7},
        {"#!/bin/sh\necho \"$1\" > '" + marker + "'\nkill -TERM $$\n", 128 + 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::error_code ec;
        fs::remove(marker, ec);
        testkit::WriteFile("/Users/me/after run", c.script, 0755);
        auto handle = Launch(*FileItem::FromPath("/Users/me/after run"), {"it's here"});
        ASSERT_TRUE(handle->Started());
        EXPECT_EQ(handle->Wait(), c.expected);
        EXPECT_EQ(handle->ExitStatus(), c.expected);
        EXPECT_EQ(handle->Wait(), c.expected);  // a second wait gives the same answer
        EXPECT_EQ(testkit::ReadHostFile(marker), "it's here\n");
    }
}

// Finished() does not block: a program held on a fifo is still running until we release it.
TEST_F(LauncherTest, FinishedDoesNotBlockWhileTheProgramRuns) {
    std::string fifo = testkit::ScratchHost() + "/gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testkit::WriteFile("/Users/me/held", "#!/bin/sh\nread line < '" + fifo + "'\nexit 5\n", 0755);
    auto handle = Launch(*FileItem::FromPath("/Users/me/held"));
    ASSERT_TRUE(handle->Started());
    EXPECT_FALSE(handle->Finished());
    EXPECT_EQ(handle->ExitStatus(), -1);
    {
        int fd = open(fifo.c_str(), O_WRONLY);  // blocks until the program opens its end
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "go\n", 3), 3);
        close(fd);
    }
    EXPECT_EQ(handle->Wait(), 5);
    EXPECT_TRUE(handle->Finished());
}

// The end descriptor stays quiet while the program runs and turns readable once it has ended,
// so that a wait can wake on it; once collected the handle gives none.
TEST_F(LauncherTest, EndDescriptorTurnsReadableWhenTheProgramEnds) {
    std::string fifo = testkit::ScratchHost() + "/gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testkit::WriteFile("/Users/me/held", "#!/bin/sh\nread line < '" + fifo + "'\nexit 3\n", 0755);
    auto handle = Launch(*FileItem::FromPath("/Users/me/held"));
    ASSERT_TRUE(handle->Started());
    const int ending = handle->EndDescriptor();
    if (ending < 0) GTEST_SKIP() << "this system gives no process descriptors";
    pollfd quiet{ending, POLLIN, 0};
    EXPECT_EQ(poll(&quiet, 1, 0), 0);
    EXPECT_FALSE(handle->Finished());
    {
        int fd = open(fifo.c_str(), O_WRONLY);  // blocks until the program opens its end
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "go\n", 3), 3);
        close(fd);
    }
    pollfd ended{ending, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, -1), 1);   // returns only once the program has ended
    EXPECT_TRUE(ended.revents & POLLIN);
    EXPECT_TRUE(handle->Finished());
    EXPECT_EQ(handle->ExitStatus(), 3);
    EXPECT_EQ(handle->EndDescriptor(), -1);
}

// Zip archives go to the stand-in handler, which expands them beside themselves in its own
// process; a broken or hostile archive gives a non-zero status and adds nothing.
TEST_F(LauncherTest, ZipArchivesExpandBesideThemselves) {
    struct Case {
        std::string name;
        std::string archive;                 // mac path
        std::vector<ZipEntry> entries;       // empty: a damaged file instead
        bool ok;
        std::map<std::string, std::string> expectFiles;  // mac path -> content
    };
    const std::vector<Case> cases = {
        {"single top-level folder lands as it is",
         "/Applications/MyApp.zip",
         {{"MyApp/", ""}, {"MyApp/readme.txt", "hello"}, {"MyApp/lib/data.bin", std::string("\0\1\2", 3)}},
         true,
         {{"/Applications/MyApp/readme.txt", "hello"}, {"/Applications/MyApp/lib/data.bin", std::string("\0\1\2", 3)}}},
        {"folder named in entries only by its files",
         "/Applications/Other.zip",
         {{"Product/a.txt", "A"}, {"Product/b/c.txt", "C"}},
         true,
         {{"/Applications/Product/a.txt", "A"}, {"/Applications/Product/b/c.txt", "C"}}},
        {"several top-level items go into a folder named after the archive",
         "/Users/me/Desktop/Pack.zip",
         {{"a.txt", "one"}, {"sub/", ""}, {"sub/b.txt", "two"}},
         true,
         {{"/Users/me/Desktop/Pack/a.txt", "one"}, {"/Users/me/Desktop/Pack/sub/b.txt", "two"}}},
        {"damaged archive", "/Applications/Broken.zip", {}, false, {}},
        {"entry climbing out with ../", "/Applications/Evil.zip",
         {{"../escaped.txt", "gotcha"}}, false, {}},
        {"entry climbing out inside a folder", "/Applications/Evil2.zip",
         {{"Evil2/", ""}, {"Evil2/../../escaped2.txt", "gotcha"}}, false, {}},
        {"absolute entry", "/Applications/Abs.zip", {{"/tmp/varno-absolute-escape.txt", "gotcha"}}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string host = testkit::Host(c.archive);
        if (c.entries.empty()) {
            // A zip cut short in its middle: no central directory.
            std::string tmp = testkit::ScratchHost() + "/whole.zip";
            WriteZip(tmp, {{"Broken/", ""}, {"Broken/big.txt", std::string(50000, 'x')}, {"Broken/z.txt", "z"}});
            std::string bytes = testkit::ReadHostFile(tmp);
            testkit::WriteFile(c.archive, bytes.substr(0, bytes.size() / 3) + "garbage");
        } else {
            WriteZip(host, c.entries);
        }
        auto before = Tree(testkit::RootHost());
        auto handle = Launch(*FileItem::FromPath(c.archive));
        ASSERT_TRUE(handle->Started());
        int status = handle->Wait();
        EXPECT_EQ(JournalLines().back(), "launch " + c.archive);
        if (c.ok) {
            EXPECT_EQ(status, 0);
            for (const auto& [mac, content] : c.expectFiles) EXPECT_EQ(testkit::ReadFile(mac), content) << mac;
            EXPECT_TRUE(fs::exists(host)) << "the archive itself stays";
        } else {
            EXPECT_NE(status, 0);
            EXPECT_EQ(Tree(testkit::RootHost()), before);
            EXPECT_FALSE(fs::exists(testkit::ScratchHost() + "/escaped.txt"));
            EXPECT_FALSE(fs::exists(fs::path(testkit::RootHost()).parent_path() / "escaped.txt"));
            EXPECT_FALSE(fs::exists("/tmp/varno-absolute-escape.txt"));
        }
    }
}

// A program that cannot be run starts nothing: the handle says so, and the next launch runs.
TEST_F(LauncherTest, AProgramThatCannotRunDoesNotStart) {
    const std::string marker = testkit::ScratchHost() + "/ran";
    const std::vector<std::string> scripts = {
        "#!/nowhere/no-such-interpreter\n",   // its interpreter does not exist
        "#!/\n",                              // its interpreter is a folder
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script);
        testkit::WriteFile("/Users/me/broken", script, 0755);
        auto handle = Launch(*FileItem::FromPath("/Users/me/broken"));
        EXPECT_FALSE(handle->Started());
        EXPECT_TRUE(handle->Finished());
        EXPECT_EQ(handle->Wait(), -1);
        testkit::WriteFile("/Users/me/fine", "#!/bin/sh\necho ok > '" + marker + "'\n", 0755);
        auto fine = Launch(*FileItem::FromPath("/Users/me/fine"));
        ASSERT_TRUE(fine->Started());
        EXPECT_EQ(fine->Wait(), 0);
        EXPECT_EQ(testkit::ReadHostFile(marker), "ok\n");
    }
}

// Whatever handlers, blocked signals and ignored ones we have, a program starts with nothing
// blocked and SIGPIPE at its default; a signal we ignore stays ignored, as across a fork. Our
// own mask is the same after the launch as before.
TEST_F(LauncherTest, ProgramsStartWithACleanSignalState) {
    struct sigaction handler {};
    handler.sa_handler = [](int) {};
    sigemptyset(&handler.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldTerm {}, oldChild {}, oldPipe {}, oldHangup {};
    ASSERT_EQ(sigaction(SIGTERM, &handler, &oldTerm), 0);
    ASSERT_EQ(sigaction(SIGCHLD, &handler, &oldChild), 0);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &oldHangup), 0);
    sigset_t blocked, oldMask, before, after;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);
    pthread_sigmask(SIG_SETMASK, nullptr, &before);

    // The program itself, not a script: a shell sets up signals of its own.
    const std::string sleep = platform::Shell::FindProgram("sleep");
    ASSERT_FALSE(sleep.empty());
    fs::create_directories(testkit::Host("/Users/me"));
    fs::create_symlink(sleep, testkit::Host("/Users/me/sleeper"));
    auto handle = Launch(*FileItem::FromPath("/Users/me/sleeper"), {"600"});
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    ASSERT_TRUE(handle->Started());
    for (int sig = 1; sig < NSIG; ++sig) EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;

    const int pid = ChildNamed("sleeper");
    ASSERT_GT(pid, 0) << "the program never ran";
    const unsigned long long pipeBit = 1ull << (SIGPIPE - 1);
    EXPECT_EQ(SignalField(std::to_string(pid), "SigBlk"), 0u);
    EXPECT_EQ(SignalField(std::to_string(pid), "SigCgt"), 0u);
    EXPECT_EQ(SignalField(std::to_string(pid), "SigIgn"), SignalField("self", "SigIgn") & ~pipeBit);
    EXPECT_TRUE(SignalField("self", "SigIgn") & (1ull << (SIGHUP - 1)));
    EXPECT_TRUE(handle->Terminate());

    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGCHLD, &oldChild, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGHUP, &oldHangup, nullptr);
}

// A tied zip handler dies with the process that launched it, also when that one is killed.
TEST_F(LauncherTest, ATiedHandlerDiesWithItsParent) {
    const std::string pidFile = testkit::ScratchHost() + "/handler-pid";
    const std::string standIns = testkit::ScratchHost() + "/standins";
    fs::create_directories(standIns);
    {
        std::ofstream out(standIns + "/archive-handler");
        out << SleeperScript(pidFile);
    }
    fs::permissions(standIns + "/archive-handler", fs::perms(0755));
    setenv("VARNO_STANDIN_DIR", standIns.c_str(), 1);
    testkit::WriteFile("/Applications/Held.zip", "never read");

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        close(ready[0]);
        auto handle = LaunchTied(*FileItem::FromPath("/Applications/Held.zip"));
        const char started = handle->Started() ? 'y' : 'n';
        (void)!write(ready[1], &started, 1);
        for (;;) pause();
    }
    close(ready[1]);
    char started = 0;
    EXPECT_EQ(read(ready[0], &started, 1), 1);
    close(ready[0]);
    EXPECT_EQ(started, 'y');
    const int handler = SleeperPid(pidFile);
    EXPECT_GT(handler, 0) << "the handler never became sleep";
    kill(launcher, SIGKILL);
    int status = 0;
    waitpid(launcher, &status, 0);
    unsetenv("VARNO_STANDIN_DIR");
    if (handler <= 0) return;
    EXPECT_TRUE(Eventually([&] { return Ended(handler); })) << "the handler " << handler << " outlived its parent";
    if (!Ended(handler)) kill(handler, SIGKILL);
}

// Anything else is handed to xdg-open; with the browser held back only the journal sees it.
// Addresses have a test of their own (WebAddressTest).
// Missing items start nothing and are not journalled.
TEST_F(LauncherTest, OtherItemsReachOnlyTheJournal) {
    testkit::WriteFile("/Users/me/Desktop/notes.txt", "read me");
    testkit::WriteFile("/Users/me/Desktop/not-run.sh", "#!/bin/sh\ntouch '" + testkit::ScratchHost() + "/ran'\n",
                       0644);
    fs::create_directories(testkit::Host("/Users/me/Desktop/Plain Folder"));

    for (std::string mac : {"/Users/me/Desktop/notes.txt", "/Users/me/Desktop/not-run.sh",
                            "/Users/me/Desktop/Plain Folder"}) {
        SCOPED_TRACE(mac);
        auto handle = Launch(*FileItem::FromPath(mac));
        EXPECT_TRUE(handle->Started());
        EXPECT_EQ(handle->Wait(), 0);
    }
    auto missing = Launch(*FileItem::FromPath("/Applications/Missing.app"));
    EXPECT_FALSE(missing->Started());
    EXPECT_TRUE(missing->Finished());
    EXPECT_EQ(missing->Wait(), -1);

    EXPECT_FALSE(fs::exists(testkit::ScratchHost() + "/ran")) << "a non-executable script must not run";
    const std::vector<std::string> expected = {
        "launch /Users/me/Desktop/notes.txt",
        "launch /Users/me/Desktop/not-run.sh",
        "launch /Users/me/Desktop/Plain Folder",
    };
    EXPECT_EQ(JournalLines(), expected);
}

// Without a journal nothing is written anywhere, and launches still run.
TEST(LauncherJournal, NoJournalWithoutTheVariable) {
    unsetenv("VARNO_JOURNAL");
    std::string marker = testkit::ScratchHost() + "/plain";
    testkit::WriteFile("/Users/me/prog", "#!/bin/sh\necho ok > '" + marker + "'\n", 0755);
    auto handle = Launch(*FileItem::FromPath("/Users/me/prog"));
    ASSERT_TRUE(handle->Started());
    EXPECT_EQ(handle->Wait(), 0);
    EXPECT_EQ(testkit::ReadHostFile(marker), "ok\n");
}
