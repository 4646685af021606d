// The running installer bundle's Contents/Resources folder, where the payload, the choice and
// option archives and run-after programs named without a prefix lie.
#pragma once
#include <string>

namespace BundleResources {

// "<bundle>/Contents/Resources/" for the bundle whose Contents/MacOS/ holds the running
// executable; empty when the executable does not run from inside a bundle.
std::string Path();

}  // namespace BundleResources
