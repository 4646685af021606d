// Every test runs in a mac root of its own, made fresh when the test starts:
// <build>/test-roots/<Suite>.<Test>-<pid>, prepared with the standard layout and exported as
// VARNO_MAC_ROOT so that child processes see the same emulated Mac.
#pragma once
#include <string>
#include <vector>

namespace testkit {

// Host path of the current test's mac root.
std::string RootHost();
// Host path of a mac path under the current root.
std::string Host(const std::string& macPath);
// Writes a file (creating its folders) at a mac path; returns the host path.
std::string WriteFile(const std::string& macPath, const std::string& bytes, unsigned mode = 0644);
// The whole content of the file at a mac path (empty when it cannot be read).
std::string ReadFile(const std::string& macPath);
// The same for a host path.
std::string ReadHostFile(const std::string& hostPath);
// Writes a file (creating its folders) at a host path.
void WriteHostFile(const std::string& hostPath, const std::string& bytes);
// The names in a host folder, sorted.
std::vector<std::string> Names(const std::string& hostFolder);
// The names in a host folder other than those expected, sorted.
std::vector<std::string> OtherNames(const std::string& hostFolder, const std::vector<std::string>& expected);
// Host folder for a test's own scratch files (outside the mac root).
std::string ScratchHost();
// Where screenshots go (<build>/screenshots); created on demand.
std::string ScreenshotFolder();
// The build folder and the source folder.
std::string BuildDir();
std::string SourceDir();

}  // namespace testkit
