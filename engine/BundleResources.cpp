#include "engine/BundleResources.h"

#include "platform/launch/Process.h"

namespace BundleResources {

std::string Path() {
    auto exe = platform::Process::ExecutableFile();
    if (!exe) return {};
    const std::string path = exe->Path();
    // The bundle is the folder above the executable's own Contents/MacOS/, wherever a folder
    // named "contents" may stand higher up.
    const std::string marker = "/Contents/MacOS/";
    auto at = path.rfind(marker);
    if (at == std::string::npos) return {};
    return path.substr(0, at) + "/Contents/Resources/";
}

}  // namespace BundleResources
