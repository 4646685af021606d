// A system with no thread or process to spare for the installer (its user at RLIMIT_NPROC): a
// thread that cannot be made never ends the program; the work meant for several threads runs on
// those that were made, the calling one among them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/mac/MacPaths.h"
#include "tests/common/InstallerRun.h"
#include "tests/common/OrdinaryUser.h"
#include "tests/common/SetupBundle.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

TEST(FewThreads, WithNoThreadToSpareTheInstallerStartsAndWithFewItInstallsAPatchAndACopy) {
    if (!testkit::IsRoot()) GTEST_SKIP() << "a user of the run's own needs root";
    constexpr int kFiles = 100;   // enough for the patch and the copy to ask for several threads
    const fs::path scratch = testkit::ScratchHost(), apps = testkit::Host("/Applications"), app = apps / "MyApp";
    for (int i = 0; i < kFiles; ++i) {
        testkit::WriteHostFile(scratch / ("patch/f/" + std::to_string(i) + ".txt"), "v2");
        testkit::WriteHostFile(scratch / ("patch/Templates/" + std::to_string(i) + ".txt"), "t");
    }
    auto b = testkit::BuildSetup(R"({"name":"Setup","data":{"applicationFolder":"1"},)"
                                 R"("text":{"targetFolder":"MyApp","patch":"1","postCopy":"Templates=UserAccount/Templates"},)"
                                 R"("payload":"patch"})");
    struct Row {
        int spare;
        std::string script;
        bool installs;
    };
    // None to spare: it starts and shows its window (quit there). Three: the toolkit's one painting
    // thread, the zip handler, and one thread at a time besides the main one and the kept one.
    const Row rows[] = {{0, "quit 0\n", false}, {3, "press InstallBtn\n", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE("spare " + std::to_string(r.spare));
        fs::remove_all(apps);
        for (int i = 0; i < kFiles; ++i) testkit::WriteHostFile(app / ("f/" + std::to_string(i) + ".txt"), "v1");
        testkit::InstallerRunOptions o;
        o.script = r.script;
        o.spareTasks = r.spare;
        auto run = testkit::RunInstaller(b.executable, o);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.transcript;
        EXPECT_FALSE(run.crashed);
        EXPECT_NE(run.output.find("no thread to spare"), std::string::npos) << run.output;
        if (!r.installs) continue;
        // The patch and the copy each asked for two more threads and got one (the zip handler's
        // place, free again): they ran on it and the calling one.
        EXPECT_NE(run.output.find("the work of several runs on 2"), std::string::npos) << run.output;
        EXPECT_EQ(run.transcript.find("Failed"), std::string::npos) << run.transcript;
        int v2 = 0, copied = 0;
        const fs::path home = testkit::Host("/Users");
        for (int i = 0; i < kFiles; ++i) v2 += testkit::ReadHostFile(app / ("f/" + std::to_string(i) + ".txt")) == "v2";
        EXPECT_EQ(v2, kFiles);
        for (auto& e : fs::recursive_directory_iterator(home))
            copied += e.path().parent_path().filename() == "Templates" && e.path().parent_path().parent_path() != app;
        EXPECT_EQ(copied, kFiles);
    }
}
