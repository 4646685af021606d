// The running program.
#pragma once
#include <string>
#include "platform/files/FileItem.h"

namespace platform::Process {

// The executable file as a mac path (<Name>.app/Contents/MacOS/<Name> in an installer bundle).
// Tests may set it.
FileItemRef ExecutableFile();
void SetExecutableForTests(const std::string& macPath);

// Raises the application's windows to the front; does nothing while no window exists.
void BringToFront();

// Environment lookup for the platform and tests (the system's code reads no environment).
std::string Env(const char* name);

}  // namespace platform::Process
