// What the next run finds beside a target after an installer was killed, and what it makes of
// it: one row per record and disk state. A record names each item by its identity (device and
// inode, and a token file inside the folders the run made); the rows build their records from
// the disk as the installer writes them, and with identities that do not match.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "engine/InstallRecord.h"
#include "engine/InstallTransaction.h"
#include "engine/RecordText.h"
#include "engine/ItemIdentity.h"
#include "platform/app/BootId.h"
#include "platform/files/RecordFile.h"
#include "platform/files/FileTree.h"
#include "tests/engine/EngineFixture.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

// The folder's items, each with the text of its "id.txt" ("" for a file or a folder without).
std::map<std::string, std::string> Items(const fs::path& folder) {
    std::map<std::string, std::string> items;
    for (auto& e : fs::directory_iterator(folder))
        items[e.path().filename().string()] =
            fs::is_directory(fs::symlink_status(e.path())) ? Read(e.path() / "id.txt") : "";
    return items;
}

std::string IdOf(const std::string& mac) {
    return ItemIdentity::Text(platform::FileTree::IdentityOf(mac));
}

// A token file inside the folder at the mac path, as the installer writes one; its name.
std::string Token(const std::string& mac, char fill = 'a') {
    const std::string token = ".varno-install-" + std::string(32, fill);
    Write(testkit::Host(mac) + "/" + token, "");
    return token;
}

const std::string kTarget = "/Applications/MyApp";
std::string PlainRecord(const std::string& lines, const std::string& state, const std::string& target = kTarget) {
    return "varno-install-record 3\ntarget " + target + "\n" + lines + "state " + state + "\nend\n";
}
// As the installer writes it: one whole version of the record file.
std::string Record(const std::string& lines, const std::string& state, const std::string& target = kTarget) {
    return platform::RecordFile::Framed(PlainRecord(lines, state, target));
}
// The same in the record's present form, which names the boot it was written in ("-": unknown).
std::string RecordIn(const std::string& boot, const std::string& lines, const std::string& state) {
    return platform::RecordFile::Framed("varno-install-record 4\ntarget " + kTarget + "\nboot " + boot + "\n" + lines +
                                        "state " + state + "\nend\n");
}
// Every file of the folder at the host path emptied: what a power loss leaves of files whose data
// never reached the disk.
void EmptyFiles(const fs::path& folder) {
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) fs::resize_file(e.path(), 0);
}
std::string WorkLine() {
    return "work .MyApp.install-work " + IdOf("/Applications/.MyApp.install-work") + " " +
           Token("/Applications/.MyApp.install-work") + "\n";
}
std::string AsideLine(int n = 1) {
    const std::string name = ".MyApp.previous-" + std::to_string(n);
    return "aside " + name + " " + IdOf("/Applications/" + name) + "\n";
}
std::string PlacedLine() { return "placed " + IdOf(kTarget) + " " + Token(kTarget) + "\n"; }

}  // namespace

TEST_F(EngineTest, TheNextRunSettlesWhatAKilledInstallerLeft) {
    struct Row {
        std::string what;
        std::map<std::string, std::string> before;   // folder name -> its id ("->x": a link to x)
        std::function<std::string()> record;         // built once the folders stand; "" = none
        std::map<std::string, std::string> after;
    };
    const std::string rec = ".MyApp.install-record";
    const std::string damaged = rec + ".damaged-1";
    const std::vector<Row> rows = {
        {"complete: the set-aside copy beside the new installation goes",
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}},
         [] { return Record(AsideLine() + PlacedLine(), "complete"); },
         {{"MyApp", "new"}}},
        {"placed: the unfinished new folder goes, the earlier one comes back",
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}, {".MyApp.install-work", "half"}},
         [] { return Record(WorkLine() + AsideLine() + PlacedLine(), "placed"); },
         {{"MyApp", "old"}}},
        {"prepared: the half-expanded work folder goes, the earlier installation comes back",
         {{".MyApp.previous-1", "old"}, {".MyApp.install-work", "half"}},
         [] { return Record(WorkLine() + AsideLine(), "prepared"); },
         {{"MyApp", "old"}}},
        {"a power loss after the new folder moved in, before its identity was written: known by its token, it goes",
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}, {".MyApp.install-work", "half"}},
         [] { return Record(WorkLine() + AsideLine() + "placed " + Token(kTarget) + "\n", "prepared"); },
         {{"MyApp", "old"}}},
        {"a placement recorded by its token alone, never made: what stands at the target stays",
         {{"MyApp", "theirs"}, {".MyApp.previous-1", "old"}, {".MyApp.install-work", "half"}},
         [] { return Record(WorkLine() + AsideLine() + "placed .varno-install-" + std::string(32, 'd') + "\n", "prepared"); },
         {{"MyApp", "theirs"}, {"MyApp (previous)", "old"}}},
        {"a first installation cut short leaves nothing",
         {{"MyApp", "new"}, {".MyApp.install-work", "half"}, {"Other", "theirs"}},
         [] { return Record(WorkLine() + PlacedLine(), "placed"); },
         {{"Other", "theirs"}}},
        {"placed, but the user put the application back another way: it stays",
         {{"MyApp", "back"}, {".MyApp.install-work", "half"}},
         [] {
             return Record(WorkLine() + "placed " + IdOf("/Applications/.MyApp.install-work") + " " +
                               std::string(".varno-install-") + std::string(32, 'b') + "\n",
                           "placed");
         },
         {{"MyApp", "back"}}},
        {"a folder of the same identity without the run's token is not the run's",
         {{"MyApp", "theirs"}},
         [] { return Record("placed " + IdOf(kTarget) + " .varno-install-" + std::string(32, 'c') + "\n", "placed"); },
         {{"MyApp", "theirs"}}},
        {"complete, not marked synced, written in an earlier boot, the new files emptied: the earlier installation comes back",
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}},
         [] {
             EmptyFiles(testkit::Host(kTarget));
             // The completion had taken the placed folder's token already.
             return RecordIn("00000000-0000-0000-0000-000000000000", AsideLine() + "placed " + IdOf(kTarget) + " " +
                                 ".varno-install-" + std::string(32, 'e') + "\n", "complete");
         },
         {{"MyApp", "old"}}},
        {"the same in this boot: the completion stands, the earlier installation goes",
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}},
         [] { return RecordIn(platform::BootId(), AsideLine() + PlacedLine(), "complete"); },
         {{"MyApp", "new"}}},
        {"marked synced in an earlier boot: the completion stands",
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}},
         [] { return RecordIn("00000000-0000-0000-0000-000000000000", AsideLine() + PlacedLine() + "synced\n", "complete"); },
         {{"MyApp", "new"}}},
        {"a record of this run's form with its boot unknown: as in this boot",
         {{"MyApp", "new"}, {".MyApp.previous-1", "old"}},
         [] { return RecordIn("-", AsideLine() + PlacedLine(), "complete"); },
         {{"MyApp", "new"}}},
        {"a mark of synced on a run that did not complete: damaged",
         {{"MyApp", "mine"}, {".MyApp.previous-1", "old"}},
         [] { return RecordIn(platform::BootId(), AsideLine() + PlacedLine() + "synced\n", "placed"); },
         {{"MyApp", "mine"}, {".MyApp.previous-1", "old"}, {damaged, ""}}},
        {"without a record, a set-aside name with nothing in its place is not ours to judge",
         {{".MyApp.previous-2", "old"}, {"Other", "theirs"}},
         [] { return std::string(); },
         {{".MyApp.previous-2", "old"}, {"Other", "theirs"}}},
        {"without a record, a link under a set-aside name stays a link",
         {{"Other", "theirs"}, {".MyApp.previous-1", "->Other"}},
         [] { return std::string(); },
         {{"Other", "theirs"}, {".MyApp.previous-1", ""}}},
        {"a complete record naming a foreign folder under the set-aside name: it stays",
         {{"MyApp", "new"}, {".MyApp.previous-1", "theirs"}, {"Other", "x"}},
         [] { return Record("aside .MyApp.previous-1 " + IdOf("/Applications/Other") + "\n", "complete"); },
         {{"MyApp", "new"}, {".MyApp.previous-1", "theirs"}, {"Other", "x"}}},
        {"a set-aside copy that cannot come back, something else standing at the target, is shown",
         {{"MyApp", "theirs"}, {".MyApp.previous-1", "old"}},
         [] { return Record(AsideLine(), "prepared"); },
         {{"MyApp", "theirs"}, {"MyApp (previous)", "old"}}},
        {"state placed inside garbage: set aside as damaged, nothing touched",
         {{"MyApp", "mine"}, {".MyApp.previous-1", "old"}},
         [] { return "garbage\n" + PlainRecord(AsideLine() + PlacedLine(), "placed") + "more garbage\n"; },
         {{"MyApp", "mine"}, {".MyApp.previous-1", "old"}, {damaged, ""}}},
        {"the old plain format: damaged", {{"MyApp", "mine"}, {".MyApp.previous-1", "old"}},
         [] { return std::string("target MyApp\naside .MyApp.previous-1\nstate placed\n"); },
         {{"MyApp", "mine"}, {".MyApp.previous-1", "old"}, {damaged, ""}}},
        {"a version cut short in its write: the whole one before it is settled",
         {{".MyApp.previous-1", "old"}, {".MyApp.install-work", "half"}},
         [] {
             std::string next = Record(WorkLine() + AsideLine(), "prepared");
             next.replace(0, 15, "varno-record 2 ");
             return Record(AsideLine(), "prepared") + next.substr(0, next.size() / 2);
         },
         {{"MyApp", "old"}, {".MyApp.install-work", "half"}}},
        {"a record for another target: damaged", {{"MyApp", "mine"}, {".MyApp.previous-1", "old"}},
         [] { return Record(AsideLine() + PlacedLine(), "placed", "/Applications/Other"); },
         {{"MyApp", "mine"}, {".MyApp.previous-1", "old"}, {damaged, ""}}},
        {"an unknown line: damaged", {{"MyApp", "mine"}, {".MyApp.previous-1", "old"}},
         [] { return Record(AsideLine() + "delete /Users\n" + PlacedLine(), "placed"); },
         {{"MyApp", "mine"}, {".MyApp.previous-1", "old"}, {damaged, ""}}},
        {"names in a record that are not of our making: damaged",
         {{"Other", "theirs"}, {".MyApp.install-work", "half"}},
         [] {
             return Record("aside Other " + IdOf("/Applications/Other") + "\nwork ../Users " +
                               IdOf("/Applications/.MyApp.install-work") + " .varno-install-" + std::string(32, 'a') + "\n",
                           "placed");
         },
         {{"Other", "theirs"}, {".MyApp.install-work", "half"}, {damaged, ""}}},
    };
    const fs::path apps = testkit::Host("/Applications");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(apps);
        fs::create_directories(apps);
        for (const auto& [name, id] : r.before)
            if (id.rfind("->", 0) == 0)
                fs::create_directory_symlink(id.substr(2), apps / name);
            else
                Write(apps / name / "id.txt", id);
        const std::string record = r.record();
        if (!record.empty()) Write(apps / ".MyApp.install-record", record);
        InstallTransaction::Recover(kTarget);
        EXPECT_EQ(Items(apps), r.after);
        if (r.after.count(damaged)) EXPECT_EQ(Read(apps / damaged), record);
    }
}

// An earlier installation that cannot go back, its name at the file system's limit, is still
// shown under a visible name, cut to fit.
TEST_F(EngineTest, AnEarlierInstallationWithALongNameIsShownWhole) {
    const std::string name(250, 'L');
    const std::string target = "/Applications/" + name;
    const fs::path apps = testkit::Host("/Applications");
    Write(apps / name / "id.txt", "theirs");
    const std::string aside = InstallNames::Aside(name, 1);
    Write(apps / aside / "id.txt", "old");
    Write(apps / InstallNames::Record(target).substr(std::string("/Applications/").size()),
          Record("aside " + RecordText::Encode(aside) + " " + IdOf("/Applications/" + aside) + "\n", "prepared", target));
    InstallTransaction::Recover(target);
    const std::string visible = name.substr(0, 255 - 11) + " (previous)";
    EXPECT_EQ(Items(apps), (std::map<std::string, std::string>{{name, "theirs"}, {visible, "old"}}));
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
    // A patch for the same folder neither.
    EXPECT_FALSE(InstallTransaction::Begin("/Applications/MyAppPatch", "/Applications/MyApp"));
    EXPECT_FALSE(fs::exists(apps / ".MyAppPatch.install-record"));
    // The running one is cancelled: everything is as before.
    running.reset();
    EXPECT_EQ(Items(apps), (std::map<std::string, std::string>{{"MyApp", "old"}}));
}

TEST_F(EngineTest, ARecordHoldsAnyTargetNameWhole) {
    // Names that would make a field or a line of their own, were they written as they are.
    for (const std::string name : {"My\nApp", "My App", "My%0AApp", "My\rApp state complete", "Ünï\tcode"}) {
        SCOPED_TRACE(name);
        const fs::path apps = testkit::Host("/Applications");
        fs::remove_all(apps);
        Write(apps / name / "id.txt", "old");
        const std::string target = "/Applications/" + name;
        auto tx = InstallTransaction::Begin(target);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(tx->SetAsideExisting());
        const std::string work = tx->MakeWorkFolder();
        ASSERT_FALSE(work.empty());
        Write(testkit::Host(work) + "/" + name + "/id.txt", "new");
        ASSERT_TRUE(tx->Place(work + "/" + name));
        // The record, read as the next run reads it, is whole and names this target.
        const std::string text =
            platform::RecordFile::NewestIn(Read(apps / ("." + name + ".install-record"))).value_or("");
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;
        tx->RollBack();
        EXPECT_EQ(Items(apps), (std::map<std::string, std::string>{{name, "old"}}));
    }
}

TEST_F(EngineTest, APatchRunsListOfSetAsideItemsActsOnlyInsideThePatchedFolder) {
    const fs::path apps = testkit::Host("/Applications");
    fs::remove_all(apps);
    Write(apps / "MyApp/id.txt", "installed");
    Write(apps / "Other/id.txt", "other");
    // What a killed patch run left: its stash with two items it set aside, and a list whose second
    // line names a place outside the installed folder.
    const std::string stash = "/Applications/.MyAppPatch.install-replaced";
    Write(testkit::Host(stash + "/1"), "a");
    Write(testkit::Host(stash + "/2"), "b");
    const std::string token = Token(stash);
    Write(testkit::Host(stash + "/list"), "replaced /Applications/MyApp/a.txt 1 " + IdOf(stash + "/1") +
                                              "\nreplaced /Applications/Other/b.txt 2 " + IdOf(stash + "/2") + "\n");
    Write(apps / ".MyAppPatch.install-record",
          Record("stash .MyAppPatch.install-replaced " + IdOf(stash) + " " + token + "\n", "prepared",
                 "/Applications/MyAppPatch"));
    InstallTransaction::Recover("/Applications/MyAppPatch");
    EXPECT_EQ(Read(apps / "MyApp/a.txt"), "a");
    EXPECT_FALSE(fs::exists(apps / "Other/b.txt"));
    // What could not go back is kept for the user to find.
    EXPECT_EQ(Read(testkit::Host(stash + "/2")), "b");
    EXPECT_FALSE(fs::exists(apps / ".MyAppPatch.install-record"));
}

TEST_F(EngineTest, ARunActsInTheFolderItBeganInWhateverIsPutAtItsPathSince) {
    const fs::path apps = testkit::Host("/Applications");
    fs::remove_all(apps);
    Write(apps / "MyApp/id.txt", "old");
    auto tx = InstallTransaction::Begin(kTarget);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->SetAsideExisting());
    const std::string work = tx->MakeWorkFolder();
    ASSERT_FALSE(work.empty());
    Write(testkit::Host(work) + "/MyApp/id.txt", "new");
    ASSERT_TRUE(tx->Place(work + "/MyApp"));
    // The folder is moved away meanwhile, and another one of the user's put in its place, holding
    // items under the very names the run used.
    const fs::path moved = testkit::Host("/Applications moved");
    fs::rename(apps, moved);
    Write(apps / "MyApp/id.txt", "the user's");
    Write(apps / ".MyApp.previous-1/id.txt", "the user's set-aside");
    Write(apps / ".MyApp.install-work/id.txt", "the user's work");
    tx->RollBack();
    // Undone where it was done; the user's folder is not touched.
    EXPECT_EQ(Items(moved), (std::map<std::string, std::string>{{"MyApp", "old"}}));
    EXPECT_EQ(Items(apps), (std::map<std::string, std::string>{{"MyApp", "the user's"},
                                                               {".MyApp.previous-1", "the user's set-aside"},
                                                               {".MyApp.install-work", "the user's work"}}));
}
