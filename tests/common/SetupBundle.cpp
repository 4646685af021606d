/*
 * Runs the real setup builder as a child process through QProcess, and finds the bundle it made
 * from the last line of its output. It also makes inputs for descriptions: PNG images and JSON
 * string literals. All files go under the current test's scratch folder and mac root, so these
 * helpers only work while a test is running.
 */
#include "tests/common/SetupBundle.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonValue>
#include <QJsonArray>
#include <QProcess>
#include <QString>

#include <filesystem>
#include <fstream>

#include "platform/mac/MacPaths.h"
#include "tests/common/TestRoot.h"

namespace fs = std::filesystem;

namespace testkit {

std::string BuilderBinary() { return BuildDir() + "/tools/varno-setup-builder"; }
std::string InstallerBinary() { return BuildDir() + "/installer/VarnoInstaller"; }

int RunBuilder(const std::string& json, const std::string& macFolder, std::string& output, bool lenient) {
    // Each call gets its own description file in this process (setup-1.json, setup-2.json, ...),
    // so earlier descriptions stay on disk.
    static int counter = 0;
    fs::path description = fs::path(ScratchHost()) / ("setup-" + std::to_string(++counter) + ".json");
    std::ofstream(description, std::ios::binary) << json;
    QProcess builder;
    builder.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args = {"--installer", QString::fromStdString(InstallerBinary()), "--out",
                        QString::fromStdString(Host(macFolder)), QString::fromStdString(description.string())};
    if (lenient) args.prepend("--lenient");
    builder.start(QString::fromStdString(BuilderBinary()), args);
    // -1 means no timeout. The wait returns false when the builder could not be started.
    if (!builder.waitForFinished(-1)) {
        output = "the builder did not run: " + builder.errorString().toStdString();
        return -1;
    }
    output = builder.readAll().toStdString();
    // A crashed builder reports -1 rather than its exit code.
    return builder.exitStatus() == QProcess::NormalExit ? builder.exitCode() : -1;
}

SetupBundle BuildSetup(const std::string& json, const std::string& macFolder) {
    std::string output;
    int status = RunBuilder(json, macFolder, output, true);
    EXPECT_EQ(status, 0) << output;
    // EXPECT_EQ records the failure but the test goes on, so the caller gets a struct whose paths
    // are all empty.
    if (status != 0) return {};
    // The bundle's path is the last line; warnings come before it.
    std::string trimmed = output.substr(0, output.find_last_not_of('\n') + 1);
    std::string host = trimmed.substr(trimmed.rfind('\n') + 1);
    SetupBundle b;
    b.bundle = platform::MacPaths::FromHost(host);
    std::string name = fs::path(host).stem().string();
    // The executable is the only file in Contents/MacOS.
    std::string exeName = name;
    // The bundle's stem is kept if the folder is empty. Otherwise the name found in it replaces
    // the stem.
    for (const auto& e : fs::directory_iterator(fs::path(host) / "Contents" / "MacOS")) exeName = e.path().filename();
    b.executable = b.bundle + "/Contents/MacOS/" + exeName;
    b.resources = b.bundle + "/Contents/Resources/";
    return b;
}

std::string WritePng(const std::string& fileName, int width, int height, unsigned rgb, unsigned cornerRgb) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(rgb));
    image.setPixel(0, 0, QColor::fromRgb(cornerRgb).rgb());
    std::string path = (fs::path(ScratchHost()) / fileName).string();
    image.save(QString::fromStdString(path), "PNG");
    return path;
}

// A lone string is wrapped in an array so that QJsonDocument can serialise it. Compact output of
// a"b is ["a\"b"], and cutting off the first and last characters leaves "a\"b".
std::string JsonText(const std::string& text) {
    QJsonArray a{QString::fromStdString(text)};
    std::string s = QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString();
    return s.substr(1, s.size() - 2);
}

}  // namespace testkit
