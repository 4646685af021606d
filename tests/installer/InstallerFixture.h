// In-process fixture for the installer's window: an App registered with its Open handler run,
// setup files written straight into a bundle of the test's mac root, and the executable set to
// that bundle's, so that the window reads them as the real program would.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>
#include <optional>
#include <string>

#include "installer/App.h"
#include "platform/app/Application.h"
#include "platform/launch/Process.h"
#include "support/ViewConst.h"
#include "tests/common/TestRoot.h"

namespace installer_test {

inline std::string JoinFields(std::initializer_list<std::pair<int, std::string>> fields, int count,
                              const std::string& sep) {
    std::vector<std::string> f(count);
    for (const auto& [i, v] : fields) f[i - 1] = v;
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? sep : "") + f[i];
    return out;
}
// A Data record (before scrambling) of 12 fields and a TextData record of 29 fields.
inline std::string DataRecord(std::initializer_list<std::pair<int, std::string>> fields) {
    return JoinFields(fields, 12, "$|~");
}
inline std::string TextRecord(std::initializer_list<std::pair<int, std::string>> fields) {
    return JoinFields(fields, 29, "|#|");
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Application::ForgetQuit();
        app_.Event_Open();
        setenv("VARNO_NO_BROWSER", "1", 1);
        journal_ = testkit::ScratchHost() + "/journal.txt";
        setenv("VARNO_JOURNAL", journal_.c_str(), 1);
    }
    // Writes the bundle's setup files (nullopt: the file is left out) and makes it the running
    // program's bundle. Returns the bundle's Resources path.
    std::string WriteBundle(const std::optional<std::string>& data, const std::optional<std::string>& text,
                            const std::string& bundle = "/Users/Shared/Setup.app") {
        std::string resources = bundle + "/Contents/Resources/";
        testkit::WriteFile(bundle + "/Contents/MacOS/Setup", "#!/bin/sh\n", 0755);
        if (data) testkit::WriteFile(resources + "Data", ViewConst::Encrypt(*data));
        if (text) testkit::WriteFile(resources + "TextData", *text);
        platform::Process::SetExecutableForTests(bundle + "/Contents/MacOS/Setup");
        return resources;
    }
    std::string Journal() const {
        std::ifstream in(journal_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    App app_;
    std::string journal_;
};

}  // namespace installer_test
