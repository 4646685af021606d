// zip_fuzz_seeds FOLDER: writes the fuzz target's first inputs into FOLDER, the archives the tests
// hold: sound ones of every kind of entry and name, hostile names and links, archives that hold
// nothing to install, and damaged directories and data.
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/ZipBytes.h"

using testkit::ZipEntry;

namespace {

// Takes the entry by value, applies the change to that copy and returns it, so a seed can be a
// variant of a helper-made entry in one expression while the helper's result stays untouched.
ZipEntry With(ZipEntry e, const std::function<void(ZipEntry&)>& change) {
    change(e);
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output folder, is accepted; anything else prints the usage and
    // exits with status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: zip_fuzz_seeds FOLDER\n");
        return 2;
    }
    using namespace std::string_literals;
    const std::string folder = argv[1];
    // Every plain file carries the same short content, so seeds built from it differ only in their
    // names, flags and links.
    const auto file = [](const std::string& name) { return ZipEntry::File(name, "the publisher's bytes"); };
    const auto deflated = [](const std::string& name) {
        // Gives 304 bytes, 300 repeated 'z' plus "tail", and sets the entry's deflate flag through
        // With.
        return With(ZipEntry::File(name, std::string(300, 'z') + "tail"), [](ZipEntry& e) { e.deflate = true; });
    };
    // A folder and three files under App/: the sound archive that the directory-damage seeds below
    // alter.
    const std::vector<ZipEntry> three = {ZipEntry::Folder("App/"), file("App/a.txt"), file("App/b.txt"), file("App/c.txt")};
    struct Seed {
        std::string name;
        std::string bytes;
    };
    const auto zip = [](const std::vector<ZipEntry>& entries) { return testkit::ZipBytes(entries); };
    // The NUL seeds use the s suffix because a std::string built from a plain literal would stop
    // at the first embedded NUL, while "..\0/"s keeps all four characters.
    std::vector<Seed> seeds = {
        {"sound", zip({ZipEntry::Folder("App/"), file("App/readme.txt"), deflated("App/bin/tool"),
                       ZipEntry::Link("App/current", "bin"), ZipEntry::Link("App/bin/up", "../readme.txt")})},
        {"names", zip({With(file("App/Flagged café.txt"), [](ZipEntry& e) { e.utf8Flag = true; }),
                       file("App/Legacy caf\x82.txt"),
                       With(file("App/_____.txt"), [](ZipEntry& e) { e.unicodePath = "App/日本語.txt"; }),
                       ZipEntry::File("App/._Flagged café.txt", testkit::AppleDoubleBytes()),
                       ZipEntry::Folder("__MACOSX/"), ZipEntry::File("__MACOSX/App/._x", testkit::AppleDoubleBytes())})},
        {"twice", zip({file("App/a.txt"), ZipEntry::File("App/a.txt", "the last one")})},
        {"dot-slash", zip({ZipEntry::Folder("./"), file("./App//a.txt")})},
        // Hostile names and links.
        {"dotdot", zip({file("App/a.txt"), file("App/../evil.txt")})},
        {"absolute", zip({file("/tmp/evil.txt")})},
        {"nul-folder", zip({ZipEntry::Folder("..\0/..\0/"s), file("..\0/..\0/evil.txt"s)})},
        {"nul-file", zip({file("App/..\0"s), file("App/x\0/../../evil"s)})},
        {"nul-unicode-path", zip({With(file("App/ok.txt"), [](ZipEntry& e) { e.unicodePath = "..\0/..\0/evil.txt"s; })})},
        {"nul-link", zip({ZipEntry::Folder("App/"), ZipEntry::Link("App/l", "..\0/..\0/x"s)})},
        {"nul-beside", zip({file("App/a\0b"s), file("App/a\0c"s)})},
        {"long-part", zip({file("App/" + std::string(256, 'p'))})},
        {"link-out", zip({ZipEntry::Link("out", ".."), file("out/evil.txt")})},
        {"link-chain", zip({ZipEntry::Link("l1", "."), ZipEntry::Link("l2", "l1/..")})},
        {"through-link", zip({ZipEntry::Folder("sub/"), file("in/evil.txt"), ZipEntry::Link("in", "sub")})},
        {"file-then-folder", zip({file("App/x"), ZipEntry::Folder("App/x/")})},
        // Nothing to install.
        {"empty", zip({})},
        {"only-finder", zip({ZipEntry::Folder("__MACOSX/"), ZipEntry::File("__MACOSX/._a", testkit::AppleDoubleBytes())})},
        {"only-dot", zip({ZipEntry::Folder("./")})},
        {"only-folders", zip({ZipEntry::Folder("App/"), ZipEntry::Folder("App/empty/")})},
        // Damage.
        {"bad-crc", zip({file("App/a.txt"), With(file("App/b.bin"), [](ZipEntry& e) { e.crc = 1; })})},
        {"short-data", zip({With(deflated("App/c.bin"), [](ZipEntry& e) { e.declaredSize = e.data.size() + 7; })})},
        {"size-4gib", zip({With(deflated("App/c.bin"), [](ZipEntry& e) { e.declaredSize = e.data.size() + (1ull << 32); })})},
        {"without-record", testkit::ZipWithoutRecord(zip(three), 2)},
        {"record-twice", testkit::ZipWithRecordTwice(zip(three), 1)},
        {"count-more", testkit::ZipCountingMore(zip(three), 1)},
        {"zip64-locator", [&] { const std::string z = zip(three); return testkit::ZipWithZip64Locator(z, z.size() + 4096); }()},
        {"end-in-comment", [&] {
             // The end record placed in the comment is built from zeros and this archive's length,
             // cast to 32 bits.
             const std::string z = zip(three);
             return testkit::ZipWithComment(z, testkit::EndRecord(0, 0, static_cast<std::uint32_t>(z.size())));
         }()},
    };
    // Each seed becomes FOLDER/name.zip, opened in binary mode and truncated so a rerun replaces
    // earlier seeds.
    for (const Seed& s : seeds) {
        std::ofstream out(folder + "/" + s.name + ".zip", std::ios::binary | std::ios::trunc);
        out << s.bytes;
        // Checked after the write, so a file that could not be opened and a failed write both end
        // the run with status 1; seeds already written stay in the folder.
        if (!out) {
            std::fprintf(stderr, "zip_fuzz_seeds: cannot write %s\n", s.name.c_str());
            return 1;
        }
    }
    return 0;
}
