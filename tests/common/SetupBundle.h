// Installer bundles for tests, made by the real setup builder (varno-setup-builder) from a JSON
// description, inside the current test's mac root.
#pragma once
#include <string>

namespace testkit {

struct SetupBundle {
    std::string bundle;       // mac path of <name>.app
    std::string executable;   // mac path of <name>.app/Contents/MacOS/<name>
    std::string resources;    // mac path of <name>.app/Contents/Resources/ (ending in "/")
};

// Writes `json` to the test's scratch folder (relative paths in it are taken from there) and
// runs the builder with --out at the mac folder `macFolder` (created when missing). Fails the
// current test (and returns empty paths) when the builder fails. The builder runs --lenient:
// tests build setups whose lists and programs are broken on purpose.
SetupBundle BuildSetup(const std::string& json, const std::string& macFolder = "/Users/Shared/Setup");

// Runs the builder and returns its exit status; its output goes to `output` (standard output and
// error output merged).
int RunBuilder(const std::string& json, const std::string& macFolder, std::string& output, bool lenient = false);

// The builder and installer binaries of this build.
std::string BuilderBinary();
std::string InstallerBinary();

// Writes a PNG of width x height in the scratch folder, every pixel `rgb` (0xRRGGBB) except the
// top-left one, which is `cornerRgb`; returns its host path.
std::string WritePng(const std::string& fileName, int width, int height, unsigned rgb, unsigned cornerRgb);

// A JSON string literal of `text` (quotes included).
std::string JsonText(const std::string& text);

}  // namespace testkit
