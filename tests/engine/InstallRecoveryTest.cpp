// What the next run finds beside a target after an installer was killed, and what it makes of
// it: one row per record and disk state.
#include <filesystem>
#include <map>

#include "engine/InstallTransaction.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

// The folder's items, each with the text of its "id.txt" ("" for a file or a folder without).
std::map<std::string, std::string> Items(const fs::path& folder) {
    std::map<std::string, std::string> items;
    for (auto& e : fs::directory_iterator(folder))
        items[e.path().filename().string()] = fs::is_directory(e.path()) ? Read(e.path() / "id.txt") : "";
    return items;
}

}  // namespace

TEST_F(EngineTest, TheNextRunSettlesWhatAKilledInstallerLeft) {
    struct Row {
        std::string what;
        std::string record;                              // "" = none
        std::map<std::string, std::string> before;       // folder name -> its id
        std::map<std::string, std::string> after;
    };
    const std::vector<Row> rows = {
        {"complete: the set-aside copy beside the new installation goes",
         "target MyApp\naside .MyApp.previous-1\nwork .MyApp.install-work\nstate complete\n",
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}, {".MyApp.install-record", ""}},
         {{"MyApp", "new"}}},
        {"placed: the unfinished new folder goes, the earlier one comes back",
         "target MyApp\naside .MyApp.previous-1\nwork .MyApp.install-work\nstate placed\n",
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}, {".MyApp.install-work", "half"}},
         {{"MyApp", "old"}}},
        {"prepared: the half-expanded work folder goes, the earlier installation comes back",
         "target MyApp\naside .MyApp.previous-1\nwork .MyApp.install-work\nstate prepared\n",
         {{".MyApp.previous-1", "old"}, {".MyApp.install-work", "half"}},
         {{"MyApp", "old"}}},
        {"a first installation cut short leaves nothing",
         "target MyApp\nwork .MyApp.install-work\nstate placed\n",
         {{"MyApp", "new"}, {".MyApp.install-work", "half"}, {"Other", "theirs"}},
         {{"Other", "theirs"}}},
        {"without a record, a set-aside copy with nothing in its place comes back", "",
         {{".MyApp.previous-2", "old"}, {"Other", "theirs"}},
         {{"MyApp", "old"}, {"Other", "theirs"}}},
        {"without a record, a set-aside copy beside an installation is not ours to judge", "",
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}},
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}}},
        {"names in a record that are not of our making are never touched",
         "target MyApp\naside Other\nwork ../Users\nstate placed\n",
         {{"Other", "theirs"}, {".MyApp.install-work", "half"}},
         {{"Other", "theirs"}, {".MyApp.install-work", "half"}}},
    };
    const fs::path apps = testkit::Host("/Applications");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        fs::create_directories(apps);
        for (const auto& [name, id] : r.before)
            if (name.ends_with(".install-record")) continue;
            else Write(apps / name / "id.txt", id);
        if (!r.record.empty()) Write(apps / ".MyApp.install-record", r.record);
        InstallTransaction::Recover("/Applications/MyApp");
        EXPECT_EQ(Items(apps), r.after);
    }
}

TEST_F(EngineTest, ARunningInstallersRecordIsLeftAlone) {
    const fs::path apps = testkit::Host("/Applications");
    Write(apps / "MyApp/id.txt", "old");
    auto running = InstallTransaction::Begin("/Applications/MyApp");
    ASSERT_TRUE(running);
    ASSERT_TRUE(running->SetAsideExisting());
    ASSERT_FALSE(running->MakeWorkFolder().empty());
    // Another installer of the same setup starts meanwhile: it neither settles nor begins.
    InstallTransaction::Recover("/Applications/MyApp");
    EXPECT_TRUE(fs::exists(apps / ".MyApp.previous-1/id.txt"));
    EXPECT_TRUE(fs::exists(apps / ".MyApp.install-work"));
    EXPECT_FALSE(InstallTransaction::Begin("/Applications/MyApp"));
    // The running one is cancelled: everything is as before.
    running.reset();
    EXPECT_EQ(Items(apps), (std::map<std::string, std::string>{{"MyApp", "old"}}));
}
