// An archive that lists one name twice: the later entry is the one installed, whatever the
// number of workers, with nothing said and nothing else made. Zip tools append a new version of
// a file this way, so it is no damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/archive/ZipArchive.h"
#include "tests/common/TestRoot.h"
#include "tests/common/ZipBytes.h"

namespace fs = std::filesystem;
using testkit::ZipEntry;

TEST(ZipArchive, ANameListedTwiceInstallsTheLaterEntry) {
    const std::string zip = testkit::WriteZip(testkit::ScratchHost() + "/twice.zip", {
        ZipEntry::Folder("MyApp/"),
        ZipEntry::File("MyApp/a.txt", "the first"),
        ZipEntry::File("MyApp/b.txt", "b"),
        ZipEntry::File("MyApp/a.txt", "the second, longer"),
    });
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const std::string into = testkit::ScratchHost() + "/into-" + std::to_string(workers);
        const platform::ZipArchive::Result r = platform::ZipArchive::ExpandInto(zip, into, workers);
        ASSERT_TRUE(r.ok) << r.error;
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(into)) names.push_back(e.path().lexically_relative(into));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"MyApp", "MyApp/a.txt", "MyApp/b.txt"}));
        EXPECT_EQ(testkit::ReadHostFile(into + "/MyApp/a.txt"), "the second, longer");
    }
}
