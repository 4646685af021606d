/*
 * Checks that Process reports the running program's executable, that a test override replaces it
 * until an empty path clears it, that BringToFront does nothing harmful without a window and
 * leaves a shown window visible, and that Env returns a variable's value or an empty string when
 * unset.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "platform/mac/MacPaths.h"
#include "platform/launch/Process.h"
#include "tests/common/TestRoot.h"

using namespace platform;

TEST(Process, ExecutableFileAndBringToFront) {
    // This test program lives outside the emulated root; seen without a root it is itself.
    MacPaths::SetRootForProcess("/");
    // With the root set to "/", the executable's host path maps to itself.
    auto real = Process::ExecutableFile();
    ASSERT_NE(real, nullptr);
    EXPECT_TRUE(real->Exists());
    EXPECT_EQ(real->Name(), "test_platform");
    // The emulated root is put back because the checks below and later tests rely on it.
    MacPaths::SetRootForProcess(testkit::RootHost());

    Process::SetExecutableForTests("/Applications/Example.app/Contents/MacOS/Example");
    EXPECT_EQ(Process::ExecutableFile()->Path(), "/Applications/Example.app/Contents/MacOS/Example");
    // An empty path clears the override, so the real executable is reported again.
    Process::SetExecutableForTests("");
    EXPECT_EQ(Process::ExecutableFile()->Name(), "test_platform");

    Process::BringToFront();  // no window: nothing happens
    QWidget w;
    w.show();
    Process::BringToFront();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(Process::Env("VARNO_MAC_ROOT"), testkit::RootHost());
    EXPECT_EQ(Process::Env("VARNO_SURELY_UNSET_VARIABLE"), "");
}
