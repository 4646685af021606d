/*
 * Builds the hidden names an installation leaves beside its target, and writes and reads the
 * install record, a line-based text listing those items with their identities and the
 * installation's state. Text writes one keyword line per item between a header and "end". Parse
 * splits each line at spaces and accepts a text only when every line matches a form Text writes,
 * checking each name against the target's own names. Numbered names are recognized only for n from
 * 1 to InstallNames::kNumbered.
 */
#include "engine/InstallRecord.h"

#include <sstream>

#include "engine/RecordText.h"
#include "platform/files/HiddenName.h"
#include "support/ViewConst.h"

using ItemIdentity::IsToken;
using RecordText::Decode;
using RecordText::Encode;
using RecordText::PlainPath;

namespace InstallNames {
namespace {

// With no "/" in the path, Holder returns the whole path, and so does Leaf, since npos + 1 wraps
// to 0.
std::string Holder(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string Hidden(const std::string& name, const std::string& tail) {
    return platform::HiddenName::Shortened(name, tail);
}

}  // namespace

// The record sits in the target's own folder, under a hidden name built from the target's file
// name.
std::string Record(const std::string& target) {
    return ViewConst::ExtractFilePath(target) + Hidden(ViewConst::ExtractFileName(target), ".install-record");
}
std::string DamagedRecord(const std::string& target, int n) {
    return ViewConst::ExtractFilePath(target) +
           Hidden(ViewConst::ExtractFileName(target), ".install-record.damaged-" + std::to_string(n));
}
std::string Work(const std::string& name, int n) {
    // The first work folder carries no number: n of 1 gives ".install-work", and 2 gives
    // ".install-work-2".
    return Hidden(name, n == 1 ? std::string(".install-work") : ".install-work-" + std::to_string(n));
}
std::string Aside(const std::string& name, int n) { return Hidden(name, ".previous-" + std::to_string(n)); }
std::string Stash(const std::string& name) { return Hidden(name, ".install-replaced"); }
std::string StashAside(const std::string& name, int n) {
    return Hidden(name, ".install-replaced-" + std::to_string(n));
}
std::string Replaced(const std::string& path, int n) {
    return Holder(path) + "/" + Hidden(Leaf(path), ".install-replaced-" + std::to_string(n));
}
std::string Holding(const std::string& path, const std::string& token) {
    // The tail takes the token from its last "-" on: a token ending "-ab" gives
    // ".install-copy-ab".
    return Holder(path) + "/" + Hidden(Leaf(path), ".install-copy" + token.substr(token.rfind('-')));
}

// Only a target ending in "Patch" has a stash root: "/x/AppPatch" gives "/x/App/". "Patch" alone
// and "/x/Patch" give an empty string.
std::string StashRoot(const std::string& target) {
    const std::string suffix = "Patch";
    if (target.size() <= suffix.size() || target.compare(target.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const std::string installed = target.substr(0, target.size() - suffix.size());
    if (installed.back() == '/') return {};
    return installed + "/";
}

}  // namespace InstallNames

namespace {

// Text writes version 4, and Parse also accepts version 3, which has no boot, kept, moving, undo
// or synced lines.
const char* const kHeader = "varno-install-record 4";

// A boot id as the platform gives it: letters, digits and "-", at most 64.
bool BootText(const std::string& id) {
    // The same check guards writing and reading, so a boot id Parse would refuse is never written.
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

template <typename Name>
bool IsNumbered(const std::string& value, Name name) {
    // Numbers above kNumbered are never tried, so such a name is refused.
    for (int n = 1; n <= InstallNames::kNumbered; ++n)
        if (value == name(n)) return true;
    return false;
}

}  // namespace

// Lines come in a fixed order: the header, target, boot, the single work, aside, placed and stash
// lines, the repeated lists, undo or synced, state and end. Parse needs target on the second line
// and, for version 4, boot on the third.
std::string InstallRecord::Text() const {
    using ItemIdentity::Text;
    std::string text = std::string(kHeader) + "\ntarget " + Encode(target) + "\nboot " +
                       (BootText(boot) ? boot : std::string("-")) + "\n";
    if (work)
        text += "work " + Encode(work->name) + (work->id.Known() ? " " + Text(work->id) : std::string()) + " " +
                work->token + "\n";
    if (aside) text += "aside " + Encode(aside->name) + " " + Text(aside->id) + "\n";
    if (placed)
        text += "placed " + (placed->id.Known() ? Text(placed->id) + " " : std::string()) + placed->token + "\n";
    if (stash)
        text += "stash " + Encode(stash->name) + (stash->id.Known() ? " " + Text(stash->id) : std::string()) + " " +
                stash->token + "\n";
    for (const auto& f : folders) text += "folder " + Encode(f) + "\n";
    for (const auto& h : holdings)
        text += "holding " + Encode(h.destination) + " " + h.token + (h.id ? " " + Text(*h.id) : std::string()) + "\n";
    for (const auto& x : replaced) text += "replaced " + Encode(x.path) + " " + Encode(x.aside) + " " + Text(x.id) + "\n";
    for (const auto& x : made) text += "made " + Encode(x.path) + " " + Text(x.id) + "\n";
    for (const auto& k : kept) text += "kept " + Encode(k) + "\n";
    for (const auto& m : moving) text += "moving " + Encode(m) + "\n";
    if (undo) text += "undo\n";
    // synced is written only for a complete state without undo, the same rule Parse enforces.
    if (synced && state == "complete" && !undo) text += "synced\n";
    text += "state " + state + "\nend\n";
    return text;
}

std::optional<InstallRecord> InstallRecord::Parse(const std::string& text, const std::string& target) {
    using ItemIdentity::From;
    const std::string name = ViewConst::ExtractFileName(target);
    // A text missing its closing "\nend\n", such as one cut short while written, is refused before
    // any parsing.
    if (text.size() < 5 || text.compare(text.size() - 5, 5, "\nend\n") != 0) return std::nullopt;
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    std::string line;
    // Each line is split at every single space, and the field counts below tell the line forms
    // apart.
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t space = line.find(' ', start);
            fields.push_back(line.substr(start, space == std::string::npos ? std::string::npos : space - start));
            if (space == std::string::npos) break;
            start = space + 1;
        }
        lines.push_back(std::move(fields));
    }
    // The text has at least five characters here, so getline has produced at least one line and
    // front() is valid.
    const bool v4 = lines.front() == std::vector<std::string>{"varno-install-record", "4"};
    if (lines.size() < 4 || (!v4 && lines.front() != std::vector<std::string>{"varno-install-record", "3"}) ||
        lines.back() != std::vector<std::string>{"end"})
        return std::nullopt;
    InstallRecord r;
    // Version 3 has no boot line, so it counts as already having one.
    bool haveTarget = false, haveState = false, haveBoot = !v4;
    // The header and the closing "end" are skipped.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const auto& f = lines[i];
        const std::string& key = f[0];
        // Any line after the state refuses the record, so state stays last.
        if (haveState) return std::nullopt;   // the state is the last field
        // The target must come first and equal the one asked for, so a record lying beside another
        // target is refused.
        if (key == "target" && f.size() == 2 && i == 1) {
            auto t = Decode(f[1]);
            if (!t || *t != target) return std::nullopt;
            r.target = *t;
            haveTarget = true;
        } else if (key == "boot" && f.size() == 2 && i == 2 && v4) {
            if (f[1] != "-" && !BootText(f[1])) return std::nullopt;
            if (f[1] != "-") r.boot = f[1];
            haveBoot = true;
        } else if (key == "kept" && f.size() == 2 && v4 && !r.undo) {
            auto p = Decode(f[1]);
            if (!p || !PlainPath(*p)) return std::nullopt;
            r.kept.push_back(*p);
        } else if (key == "moving" && f.size() == 2 && v4 && !r.undo) {
            auto p = Decode(f[1]);
            if (!p || !PlainPath(*p)) return std::nullopt;
            r.moving.push_back(*p);
        } else if (key == "undo" && f.size() == 1 && v4 && !r.undo && i + 2 == lines.size() - 1) {
            r.undo = true;
        } else if (key == "synced" && f.size() == 1 && v4 && !r.synced && i + 2 == lines.size() - 1) {
            // Only right before the state, which must then be "complete".
            r.synced = true;        } else if (key == "work" && (f.size() == 6 || f.size() == 3) && !r.work) {
            // Without an identity: said before the folder was made.
            auto n = Decode(f[1]);
            // A short work line gets a default identity: the folder was named before it was made.
            auto id = f.size() == 6 ? From(f[2], f[3], f[4]) : std::optional<Identity>(Identity{});
            // The name must be one of the target's numbered work names.
            if (!n || !IsNumbered(*n, [&](int k) { return InstallNames::Work(name, k); }) || !id ||
                !IsToken(f.back()))
                return std::nullopt;
            r.work = Folder{*n, *id, f.back()};
        } else if (key == "aside" && f.size() == 5 && !r.aside) {
            auto n = Decode(f[1]);
            auto id = From(f[2], f[3], f[4]);
            if (!n || !IsNumbered(*n, [&](int k) { return InstallNames::Aside(name, k); }) || !id) return std::nullopt;
            r.aside = Folder{*n, *id, ""};
        } else if (key == "stash" && (f.size() == 6 || f.size() == 3) && !r.stash) {
            auto n = Decode(f[1]);
            auto id = f.size() == 6 ? From(f[2], f[3], f[4]) : std::optional<Identity>(Identity{});
            // The stash has a single unnumbered name.
            if (!n || *n != InstallNames::Stash(name) || !id || !IsToken(f.back())) return std::nullopt;
            r.stash = Folder{*n, *id, f.back()};
        } else if (key == "placed" && (f.size() == 5 || f.size() == 2) && !r.placed) {
            auto id = f.size() == 5 ? From(f[1], f[2], f[3]) : std::optional<Identity>(Identity{});
            if (!id || !IsToken(f.back())) return std::nullopt;
            // placed carries no name, only an identity and a token.
            r.placed = Folder{"", *id, f.back()};
        } else if (key == "folder" && f.size() == 2) {
            auto p = Decode(f[1]);
            if (!p || !PlainPath(*p)) return std::nullopt;
            r.folders.push_back(*p);
        } else if (key == "holding" && (f.size() == 3 || f.size() == 6)) {
            auto p = Decode(f[1]);
            if (!p || !PlainPath(*p) || !IsToken(f[2])) return std::nullopt;
            Holding h{*p, f[2], std::nullopt};
            if (f.size() == 6) {
                auto id = From(f[3], f[4], f[5]);
                if (!id) return std::nullopt;
                h.id = *id;
            }
            r.holdings.push_back(h);
        } else if (key == "replaced" && f.size() == 6) {
            auto p = Decode(f[1]), a = Decode(f[2]);
            auto id = From(f[3], f[4], f[5]);
            if (!p || !a || !id || !PlainPath(*p) ||
                !IsNumbered(*a, [&](int k) { return InstallNames::Replaced(*p, k); }))
                return std::nullopt;
            r.replaced.push_back({*p, *a, *id});
        } else if (key == "made" && f.size() == 5) {
            auto p = Decode(f[1]);
            auto id = From(f[2], f[3], f[4]);
            if (!p || !id || !PlainPath(*p)) return std::nullopt;
            r.made.push_back({*p, *id});
        } else if (key == "state" && f.size() == 2 &&
                   (f[1] == "prepared" || f[1] == "placed" || f[1] == "complete")) {
            r.state = f[1];
            haveState = true;
            // synced always comes before the state, so it has been seen by this point.
            if (r.synced && r.state != "complete") return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Every record needs target and state, and version 4 also needs boot.
    if (!haveTarget || !haveState || !haveBoot) return std::nullopt;
    return r;
}
