#include "support/ViewConst.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/Application.h"
#include "platform/MappedFile.h"
#include "platform/MacPaths.h"
#include "platform/Process.h"
#include "platform/Shell.h"
#include "platform/Streams.h"
#include "platform/Window.h"
#include "support/GlobalsLu.h"
#include "support/MessageModal.h"
#include "support/TGatekeeperTranslocationDlg.h"

using platform::FileItem;
using platform::FileItemRef;
using platform::Text;
namespace Enc = platform::Encodings;

namespace ViewConst {

std::string gLineBreak;
std::shared_ptr<platform::Random> gRandom;
bool gIgnoreTranslocationError = false;
std::string gCR;
bool gDebugConsole = false;
std::string gDebugStr;
std::string TomeviewRuntimeFolderPath;

// ===================================================================== process utilities

void DebugConsole(const std::string& text) {
    // No trace file: the last marker stays in memory only.
    gDebugStr = text;
}

void Sleep(std::int64_t seconds) {
    const std::int64_t start = platform::Ticks();
    if (seconds <= 0) {
        (void)platform::Ticks();
        return;
    }
    const std::int64_t maxSeconds = (std::numeric_limits<std::int64_t>::max() - start) / 60;
    const std::int64_t end = start + 60 * std::min(seconds, maxSeconds);
    // Sleeping between readings instead of spinning; no user-interface event runs meanwhile.
    while (platform::Ticks() < end) platform::SleepUntilTick(end);
}

// ===================================================================== paths

bool FileExists(const std::string& path) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    return item && item->Exists();
}

bool DirectoryExists(const std::string& path) {
    try {
        if (path.empty()) return false;
        std::string p = path;
        DropTrailingPathSeparator(p);
        FileItemRef item = GlobalsLu::MyGetFolderItem(p);
        if (!item) return false;
        return item->IsFolder() && item->Exists();
    } catch (...) {
        return false;
    }
}

std::string MyAbsolutePath(const FileItemRef& item) {
    if (!item) return {};
    std::string p = item->Path();
    if (item->IsFolder() && !p.empty() && p.back() != '/') p += '/';
    return p;
}

std::string GetPathSeparator() { return "/"; }

void DropTrailingPathSeparator(std::string& path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
}

std::string ExtractFilePath(const std::string& path) {
    std::size_t i = path.rfind('/');
    return i == std::string::npos ? std::string() : path.substr(0, i + 1);
}

std::string MyExtractFilePath(const std::string& path) {
    std::string folder = ExtractFilePath(path);
    if (!folder.empty()) folder.pop_back();
    if (Enc::EqualsNoCase(ExtractFileExt(folder), ".app")) {
        folder = ExtractFilePath(folder);
        if (!folder.empty()) folder.pop_back();
    }
    return folder;
}

std::string ExtractFileName(const std::string& path) {
    std::size_t i = path.rfind('/');
    return i == std::string::npos ? path : path.substr(i + 1);
}

namespace {
// Byte offset of the extension's "." in the last component, npos when none.
std::size_t ExtensionDot(const std::string& path) {
    for (std::size_t i = path.size(); i-- > 0;) {
        if (path[i] == '/') return std::string::npos;
        if (path[i] == '.') return i;
    }
    return std::string::npos;
}
}  // namespace

std::string ExtractFileExt(const std::string& path) {
    std::size_t dot = ExtensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
    std::size_t dot = ExtensionDot(path);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

std::string DirectoryPathExtract(const std::string& path, std::int64_t level) {
    DebugConsole("DPE0");
    const char sep = '/';
    DebugConsole("DPE1");
    std::string result;
    std::size_t from = 0;
    for (std::int64_t count = 1; level >= 1; ++count) {
        std::size_t found = from <= path.size() ? path.find(sep, from) : std::string::npos;
        DebugConsole("DPE2");
        if (count == level) {
            result = found == std::string::npos ? path : path.substr(0, found);
            break;
        }
        if (found == std::string::npos) break;
        from = found + 1;
    }
    DebugConsole("DPE3");
    return result;
}

FileItemRef GetApplicationFolder() {
    FileItemRef system = FileItem::SystemFolder();
    FileItemRef root = system ? system->Parent() : nullptr;
    if (!root) throw NilObjectException("no boot volume");
    return root->Child("Applications");
}

namespace {
// The prompt asks for the real path and a password, then the application quits either way.
void RunQuarantinePrompt() {
    TGatekeeperTranslocationDlg dlg;
    dlg.ShowModal();
    if (Enc::EqualsNoCase(dlg.fBtnName, "OKBtn")) {
        if (!dlg.RemoveQuarantine()) {
            GlobalsLu::gErrorString =
                "QUARANTINE NOT REMOVED." + gLineBreak + gLineBreak +
                "The quarantine attribute could not be removed from: " + dlg.AppPathEdit()->Text();
            GlobalsLu::gConflictType = 999;
            GlobalsLu::PoseConflictDialog();
        }
    } else {
        dlg.AdminPasswordEdit()->ClearSecret();
    }
    platform::Application::Quit(0);
}
}  // namespace

std::string GetApplicationPath() {
    platform::Application* app = platform::Application::Registered();
    if (!app) throw NilObjectException("no application object is registered");
    // The process's executable is the registered application's (tests may set it).
    FileItemRef exe = platform::Process::ExecutableFile();
    if (!exe) throw NilObjectException("the application has no executable file");
    const std::string exePath = exe->Path();
    // The bundle is the folder above the executable's Contents/MacOS/, wherever a folder of a
    // similar name stands higher up the path.
    std::string exeFolder = ExtractFilePath(exePath);
    const std::string tail = "/Contents/MacOS/";
    std::string folder;
    if (exeFolder.size() >= tail.size() &&
        Enc::EqualsNoCase(std::string_view(exeFolder).substr(exeFolder.size() - tail.size()), tail)) {
        folder = ExtractFilePath(exeFolder.substr(0, exeFolder.size() - tail.size()));
    } else {
        folder = exeFolder;   // not inside a bundle: the executable's own folder
    }
    if (Pos("AppTranslocation", folder) > 0 && !gIgnoreTranslocationError) {
        RunQuarantinePrompt();
        return {};
    }
    return folder;
}

namespace {
// Every "/" turned into ":" on the Mac Roman form, read back as Mac Roman: unlabelled bytes
// could pass for other UTF-8 characters.
std::string ColonPath(const std::string& path) {
    Text t = ReplaceCh1WithCh2(path, "/", ":");
    t.encoding = platform::Encoding::MacRoman;
    return t.ToUtf8();
}
}  // namespace

std::string CocoaToCarbonPath(const std::string& path) {
    if (path.empty()) return path;
    FileItemRef boot = FileItem::Volume(0);
    const std::string volume = boot ? boot->Name() : std::string();
    std::string text = path;
    if (text.size() >= 9 && Enc::EqualsNoCase(std::string_view(text).substr(0, 9), "/Volumes/")) {
        std::string rest = text.substr(9);
        std::size_t slash = rest.find('/');
        if (slash != std::string::npos && slash != 0) {
            if (rest.substr(0, slash) == volume) rest = rest.substr(slash);
            rest = ColonPath(rest);
        }
        text = rest;
    }
    if (!text.empty() && text[0] == '/') text = volume + ColonPath(text);
    return text;
}

// ===================================================================== file operations

namespace {
// A path spelled without "//", "/./" and "/x/../", without a trailing "/", in lower case: two
// spellings of one item give the same key.
std::string PathKey(const std::string& path) {
    if (path.empty() || path[0] != '/') return Enc::Lower(path);
    std::string key = platform::MacPaths::Normalise(path);
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    return Enc::Lower(key);
}

// An unused path beside `path` for a half-written copy.
FileItemRef Neighbour(const FileItemRef& item, const char* purpose) {
    FileItemRef parent = item->Parent();
    if (!parent) return nullptr;
    for (int n = 1; n < 10000; ++n) {
        FileItemRef c = parent->Child("." + item->Name() + "." + purpose + "-" + std::to_string(n));
        if (c && !c->Exists()) return c;
    }
    return nullptr;
}

// Removes a half-written neighbour when the work did not complete.
class NeighbourGuard {
public:
    explicit NeighbourGuard(FileItemRef item) : item_(std::move(item)) {}
    ~NeighbourGuard() {
        if (item_ && item_->Exists()) DeleteFolderOrApp(item_->Path());
    }
    void Release() { item_.reset(); }
    NeighbourGuard(const NeighbourGuard&) = delete;
    NeighbourGuard& operator=(const NeighbourGuard&) = delete;
private:
    FileItemRef item_;
};

// Puts `fresh` in the place of `dest`; what stood there is removed only once the fresh item
// has arrived, and comes back when it cannot.
bool ReplaceWith(const FileItemRef& fresh, const FileItemRef& dest) {
    FileItemRef backup;
    if (dest->Exists()) {
        backup = Neighbour(dest, "old");
        if (!backup || !dest->MoveTo(*backup)) return false;
    }
    if (!fresh->MoveTo(*dest)) {
        if (backup) backup->MoveTo(*dest);
        return false;
    }
    if (backup) DeleteFolderOrApp(backup->Path());
    return true;
}

// Copies source to a neighbour of dest and lets the neighbour replace dest. `lenient` accepts a
// copy that reported an error but left an item of the source's length.
bool CopyReplacing(const FileItemRef& src, const FileItemRef& dest, bool lenient) {
    if (!src->Exists()) return false;
    FileItemRef part = Neighbour(dest, "copy");
    if (!part) return false;
    NeighbourGuard guard(part);
    src->CopyTo(*part);
    if (src->LastErrorCode() != 0) {
        if (!lenient || !part->Exists() || part->Length() != src->Length()) return false;
    }
    if (!CopyFolder(src->Path(), part->Path())) return false;
    if (!ReplaceWith(part, dest)) return false;
    guard.Release();
    return true;
}
}  // namespace

void DeleteFile(const std::string& path) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    if (item && item->Exists()) item->Delete();
}

bool RenameFile(const std::string& fromPath, const std::string& toPath) {
    // Equal ignoring case or spelling ("//", "/./", "..", a trailing "/"): the same item, and
    // deleting the destination would delete the source.
    if (PathKey(fromPath) == PathKey(toPath)) return false;
    FileItemRef from = GlobalsLu::MyGetFolderItem(fromPath);
    if (!from || !from->Exists()) return false;
    DeleteFile(toPath);
    FileItemRef to = GlobalsLu::MyGetFolderItem(toPath);
    if (!to) return false;
    // The platform's move falls back to copy and delete across file systems.
    return from->MoveTo(*to);
}

void DeleteFolderOrApp(const std::string& path) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    if (!item) return;
    AllUsersFullAccessOnMac(item);
    // A link is removed as itself: never followed, whether it is the top item or a child.
    if (!item->IsAlias() && item->IsFolder()) {
        for (int i = item->Count(); i >= 1; --i) {
            FileItemRef child = item->TrueChildAt(i);
            if (!child) continue;
            AllUsersFullAccessOnMac(child);
            if (child->IsAlias())
                child->Delete();
            else
                DeleteFolderOrApp(MyAbsolutePath(child));
        }
    }
    item->Delete();
}

bool CopyFile(const std::string& source, const std::string& destination) {
    FileItemRef src = GlobalsLu::MyGetFolderItem(source);
    FileItemRef dest = GlobalsLu::MyGetFolderItem(destination);
    if (!src || !dest) return false;
    // A folder holding items at the destination stays: a folder is merged into it, a file
    // cannot take its place.
    if (dest->Exists() && !dest->IsAlias() && dest->IsFolder() && dest->Count() > 0) {
        if (!src->IsFolder()) return false;
        return CopyFolder(source, destination);
    }
    return CopyReplacing(src, dest, true);
}

bool CopyFileB(const std::string& source, const std::string& destination) {
    FileItemRef src = GlobalsLu::MyGetFolderItem(source);
    FileItemRef dest = GlobalsLu::MyGetFolderItem(destination);
    if (!src || !dest) return false;
    return CopyReplacing(src, dest, false);
}

bool CopyFolder(const std::string& source, const std::string& destination) {
    FileItemRef src = GlobalsLu::MyGetFolderItem(source);
    FileItemRef dest = GlobalsLu::MyGetFolderItem(destination);
    if (!src || !dest) return false;
    const std::string srcKey = PathKey(source) + "/";
    // A destination inside the source would be copied into itself again and again.
    if (PathKey(destination).rfind(srcKey, 0) == 0) return false;
    dest->CreateAsFolder();   // usually there already
    const std::string prefix = MyAbsolutePath(dest);
    // A destination that is no folder (a file stands there) has no place for the children:
    // "/x/file" + name would scatter them beside it under made-up names.
    if (src->Count() > 0 && (prefix.empty() || prefix.back() != '/')) return false;
    bool result = true;
    for (int i = src->Count(); i >= 1; --i) {
        FileItemRef child = src->ChildAt(i);   // an alias comes as the item it points to
        if (!child) continue;
        const std::string target = prefix + child->Name();
        if (child->IsFolder()) {
            // A link back to the folder itself or above it would copy forever.
            if (srcKey.rfind(PathKey(child->Path()) + "/", 0) == 0) {
                result = false;
                continue;
            }
            if (!CopyFolder(MyAbsolutePath(child), target)) result = false;
        } else {
            FileItemRef t = GlobalsLu::MyGetFolderItem(target);
            // Each child by its own copy's outcome.
            if (!t || !child->CopyTo(*t)) result = false;
        }
    }
    return result;
}

void ForceDirectories(const std::string& path, bool showErrors) {
    DebugConsole("FD0");
    std::string p = path;
    DropTrailingPathSeparator(p);
    DebugConsole("FD1");
    if (p.empty() || DirectoryExists(p)) return;
    DebugConsole("FD2");
    bool goOn = true;
    DebugConsole("FD3");
    GlobalsLu::gConflictType = 0;
    for (std::int64_t level = 2;; ++level) {
        DebugConsole("FD4");
        std::string levelPath = DirectoryPathExtract(p, level);
        DebugConsole("FD4.1");
        if (levelPath.empty()) break;
        DebugConsole("FD4.2");
        FileItemRef item = GlobalsLu::MyGetFolderItem(levelPath);
        DebugConsole("FD4.3");
        if (item && item->Exists()) {
            DebugConsole("FD5");
            if (!item->IsFolder()) {
                goOn = false;
                if (showErrors) {
                    GlobalsLu::gConflictType = 999;
                    GlobalsLu::gErrorString = GlobalsLu::MyGetString(36) + levelPath;
                    GlobalsLu::PoseConflictDialog();
                }
            }
        } else {
            DebugConsole("FD6");
            if (item) item->CreateAsFolder();
            if (!item || !item->Exists()) {
                goOn = false;
                if (showErrors) {
                    GlobalsLu::gConflictType = 999;
                    GlobalsLu::gErrorString = GlobalsLu::MyGetString(34) + levelPath;
                    GlobalsLu::PoseConflictDialog();
                }
            }
        }
        if (!goOn) break;
    }
    DebugConsole("FD7");
}

void DataFileRead(const std::string& path, Text& text) {
    text = Text::Raw({});
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    if (!item || !item->Exists()) return;
    auto stream = platform::BinaryStream::Open(*item);
    if (!stream) return;
    text.bytes = stream->Read(static_cast<std::size_t>(std::max<std::int64_t>(0, stream->Length())));
    stream->Close();
}

void AllUsersFullAccessOnMac(const FileItemRef& item) {
    if (!item) return;
    // Read, write and execute added for everyone ("ugo+rwx"), on the item itself: a link's target
    // is never touched, and the set-id and sticky bits stay as they were.
    try {
        item->SetPermissions(item->Permissions() | 0777);
    } catch (...) {
    }
}

void AllUsersFullAccess(const std::string& path) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    if (item) AllUsersFullAccessOnMac(item);
}

void SetInvisible(const std::string& path) {
    FileItemRef item = FileItem::FromPath(path);
    if (item && item->Exists()) item->SetVisible(false);
}

bool ZipFileToFolder(const std::string& archive, const std::string& folder, bool replace) {
    if (replace && DirectoryExists(folder)) DeleteFolderOrApp(folder);
    FileItemRef dest = GlobalsLu::MyGetFolderItem(folder);
    FileItemRef zip = GlobalsLu::MyGetFolderItem(archive);
    if (!dest || !zip) return false;
    // An argument list, no shell line: names reach the archive tool exactly as they are.
    platform::ShellResult r =
        platform::Shell::RunArgs({"ditto", "-xk", zip->HostPath(), dest->HostPath()});
    return r.exitStatus == 0;
}

// ===================================================================== text utilities

namespace {
std::int64_t CharPos(const std::string& s, std::size_t byteOffset) {
    return static_cast<std::int64_t>(Enc::Utf8Length(std::string_view(s).substr(0, byteOffset))) + 1;
}
}  // namespace

std::int64_t Pos(const std::string& find, const std::string& source) {
    if (find.empty()) return 0;
    std::size_t at = Enc::FindNoCase(source, find);
    return at == std::string::npos ? 0 : CharPos(source, at);
}

std::int64_t PosAfter(const std::string& find, const std::string& source, std::int64_t start,
                      bool byteWise) {
    if (find.empty()) return 0;
    if (start < 1) start = 1;
    if (byteWise) {
        if (static_cast<std::uint64_t>(start) > source.size()) return 0;
        std::size_t at = source.find(find, static_cast<std::size_t>(start - 1));
        return at == std::string::npos ? 0 : static_cast<std::int64_t>(at) + 1;
    }
    if (static_cast<std::uint64_t>(start) > Enc::Utf8Length(source)) return 0;
    std::size_t from = Enc::Utf8Offset(source, static_cast<std::size_t>(start - 1));
    std::size_t at = Enc::FindNoCase(source, find, from);
    return at == std::string::npos ? 0 : CharPos(source, at);
}

std::int64_t FindField(const std::string& list, const std::string& delimiter, const std::string& name) {
    if (list.empty()) return 0;
    std::int64_t n = 1;
    std::size_t i = 0;
    while (true) {
        std::size_t j = delimiter.empty() ? std::string::npos : list.find(delimiter, i);
        std::string field = list.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (NonCaseMatch(field, name)) return n;
        if (j == std::string::npos) return 0;
        i = j + delimiter.size();
        ++n;
    }
}

bool NonCaseMatch(const std::string& a, const std::string& b) { return Enc::Upper(a) == Enc::Upper(b); }

bool StrSame(const std::string& a, const std::string& b) { return a == b; }

bool NumericDigits(const std::string& text) {
    // "0" <= text <= "9" in text ordering: a leading 0 to 8, or exactly "9".
    if (text.empty()) return false;
    return (text[0] >= '0' && text[0] <= '8') || text == "9";
}

std::string ReverseString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t n = Enc::Utf8Length(text);
    for (std::size_t k = n; k-- > 0;) {
        std::size_t a = Enc::Utf8Offset(text, k), b = Enc::Utf8Offset(text, k + 1);
        out.append(text, a, b - a);
    }
    return out;
}

std::string ReverseStringLowercase(const std::string& text) { return Enc::Lower(ReverseString(text)); }

Text FillString(const std::string& character, std::int64_t count) {
    if (count <= 0 || character.empty()) return Text::Raw({});
    // The first character's code point (not a UTF-16 unit of it), low eight bits.
    std::size_t end = Enc::Utf8Offset(character, 1);
    std::string u16 = Enc::Utf8ToUtf16Le(character.substr(0, end));
    std::uint32_t code = 0;
    auto unit = [&u16](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(u16[i]) |
                                          (static_cast<unsigned char>(u16[i + 1]) << 8));
    };
    if (u16.size() >= 2) code = unit(0);
    if (u16.size() >= 4 && code >= 0xD800 && code <= 0xDBFF) {
        std::uint32_t low = unit(2);
        if (low >= 0xDC00 && low <= 0xDFFF) code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    return Text::Raw(std::string(static_cast<std::size_t>(count), static_cast<char>(code & 0xFF)));
}

Text ReplaceCh1WithCh2(const Text& text, const std::string& ch1, const std::string& ch2) {
    if (text.bytes.empty()) return text;
    std::string bytes = text.encoding == platform::Encoding::MacRoman
                            ? text.bytes
                            : text.ConvertedTo(platform::Encoding::MacRoman).bytes;
    // One-byte texts match one byte; an empty ch1 matches nothing.
    const std::string from = Enc::Utf8ToMacRoman(ch1);
    const std::string to = Enc::Utf8ToMacRoman(ch2);
    if (from.size() == 1 && !to.empty()) std::replace(bytes.begin(), bytes.end(), from[0], to[0]);
    std::size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);
    return Text::Raw(std::move(bytes));
}

Text ReplaceCh1WithCh2(const std::string& text, const std::string& ch1, const std::string& ch2) {
    if (text.empty()) return Text::Raw({});
    return ReplaceCh1WithCh2(Text::Utf8(text), ch1, ch2);
}

Text LineEndingEncoding(const std::string& text) {
    Text t = ReplaceCh1WithCh2(text, gCR, "\n");
    t.encoding = platform::Encoding::MacRoman;
    return t;
}

void MemoryBlockHexToByte(std::string_view source, std::string& destination, std::int64_t count) {
    if (count <= 0) return;
    std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(count), source.size() / 2,
                                            destination.size()});
    auto digit = [](unsigned char c) -> unsigned {
        if (c >= 48 && c <= 57) return c - 48u;
        if (c >= 65) return c - 55u;
        return c;
    };
    for (std::size_t i = 0; i < n; ++i) {
        unsigned hi = digit(static_cast<unsigned char>(source[2 * i]));
        unsigned lo = digit(static_cast<unsigned char>(source[2 * i + 1]));
        destination[i] = static_cast<char>((hi * 16 + lo) & 0xFF);
    }
}

void MemoryBlockByteSwitchPPC(std::string& buffer, std::int64_t count) {
    // The digits already give the bytes in little-endian order.
    (void)buffer;
    (void)count;
}

std::string UnicodeFromHex(const std::string& text, bool hexadecimal) {
    if (!hexadecimal || text.empty()) return text;
    std::size_t n = text.size() / 2;
    std::string dest(n, '\0');
    MemoryBlockHexToByte(std::string_view(text).substr(0, 2 * n), dest, static_cast<std::int64_t>(n));
    MemoryBlockByteSwitchPPC(dest, static_cast<std::int64_t>(n));
    return Enc::Utf16LeToUtf8(dest);
}

// ===================================================================== pixel-string pictures

namespace {
constexpr std::size_t kExpandLimit = 50'000'000;

// A run count as the setup texts write it: decimal digits with an optional sign and fraction,
// cut toward zero; anything else counts as 0.
std::int64_t RunCount(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (v > static_cast<std::int64_t>(kExpandLimit)) continue;   // already past any limit
        v = v * 10 + (s[i] - '0');
    }
    return negative ? -v : v;
}
}  // namespace

bool PixelStringExpand(std::string& text) {
    std::size_t open = text.find('[');
    if (open == std::string::npos) return true;
    if (open == 0) return false;   // no run character before it
    std::string out;
    out.reserve(std::min(kExpandLimit, text.size() * 2));
    out.append(text, 0, open - 1);
    while (open != std::string::npos) {
        std::size_t close = text.find(']', open);
        if (close == std::string::npos) return false;
        const char run = text[open - 1];
        std::int64_t count = RunCount(std::string_view(text).substr(open + 1, close - open - 1));
        if (count > 0) {
            if (static_cast<std::uint64_t>(count) > kExpandLimit - out.size()) return false;
            out.append(static_cast<std::size_t>(count), run);
        }
        open = text.find('[', close);
        std::size_t stop = open == std::string::npos ? text.size() : open - 1;
        if (stop > close + 1) {
            if (stop - close - 1 > kExpandLimit - out.size()) return false;
            out.append(text, close + 1, stop - close - 1);
        }
    }
    text = std::move(out);
    return true;
}

std::unique_ptr<platform::Picture> PixelStringToPicture(std::int64_t width, std::int64_t height,
                                                        const std::string& pixelString) {
    if (pixelString.empty()) return nullptr;
    auto fail = []() -> std::unique_ptr<platform::Picture> {
        GlobalsLu::gConflictType = 39;
        GlobalsLu::PoseConflictDialog();
        return nullptr;
    };
    std::string text = pixelString;
    if (!PixelStringExpand(text)) return fail();
    constexpr std::int64_t kMaxSide = std::numeric_limits<int>::max();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return fail();
    if (width > std::numeric_limits<std::int64_t>::max() / 6 / height) return fail();
    const std::int64_t n = width * height;
    // More digits than the pixels need: the text does not match its size.
    if (static_cast<std::uint64_t>(text.size()) > static_cast<std::uint64_t>(6 * n)) return fail();
    std::unique_ptr<platform::Picture> pic;
    try {
        pic = platform::Picture::Create(static_cast<int>(width), static_cast<int>(height));
    } catch (...) {
        pic = nullptr;
    }
    if (!pic) return fail();
    // Missing digits at the end read as zero bytes (black), as an unfilled buffer would.
    std::string rgb(3, '\0');
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            std::size_t at = static_cast<std::size_t>(6 * (y * width + x));
            char digits[6] = {0, 0, 0, 0, 0, 0};
            if (at < text.size()) std::copy_n(text.data() + at, std::min<std::size_t>(6, text.size() - at), digits);
            MemoryBlockHexToByte(std::string_view(digits, 6), rgb, 3);
            pic->SetPixel(static_cast<int>(x), static_cast<int>(y),
                          platform::Color{static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
                                          static_cast<std::uint8_t>(rgb[2]), 255});
        }
    }
    return pic;
}

// ===================================================================== byte scramble

namespace {
// The scramble's two shifts, by the parity of a byte's position. The setup builder uses the
// same functions, so the values live here only.
constexpr std::uint8_t kEvenShift = 0x3D;
constexpr std::uint8_t kOddShift = 0xA7;
constexpr std::size_t kChunk = 4u << 20;     // old content let go of per chunk
constexpr std::size_t kPiece = 256u << 10;   // even, so every piece starts on an even position

// Adds (or subtracts) the shifts over a run whose first byte is at an even position when
// `evenStart`. Blocks of 32 bytes against a 32-byte pattern of the two shifts, a fixed inner
// loop that the compiler turns into a few vector additions; the tail byte by byte.
void Shift(unsigned char* p, std::size_t n, bool evenStart, bool add) {
    std::uint8_t a = add ? kEvenShift : static_cast<std::uint8_t>(-kEvenShift);
    std::uint8_t b = add ? kOddShift : static_cast<std::uint8_t>(-kOddShift);
    if (!evenStart) std::swap(a, b);
    constexpr std::size_t kBlock = 32;
    unsigned char pattern[kBlock];
    for (std::size_t t = 0; t < kBlock; ++t) pattern[t] = (t & 1) ? b : a;
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        for (std::size_t t = 0; t < kBlock; ++t) p[i + t] = static_cast<unsigned char>(p[i + t] + pattern[t]);
    }
    for (; i < n; ++i) p[i] = static_cast<unsigned char>(p[i] + pattern[i & 1]);
}
}  // namespace

std::string Encrypt(const std::string& bytes) {
    std::string out = bytes;
    Shift(reinterpret_cast<unsigned char*>(out.data()), out.size(), true, true);
    return out;
}

void DecryptStr(std::string& bytes) {
    Shift(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), true, false);
}

bool EncryptDecryptFileEnd(const std::string& path, bool scramble) {
    FileItemRef item = GlobalsLu::MyGetFolderItem(path);
    if (!item || !item->Exists() || item->IsFolder()) return false;
    auto in = platform::MappedFile::OpenForOnePass(*item);
    if (!in) return false;
    // The new content goes into a neighbour that replaces the file only once it is complete.
    FileItemRef part = Neighbour(item, "scramble");
    if (!part) return false;
    auto out = platform::BinaryStream::CreateExclusive(*part, in->Mode() & 0777);
    if (!out) return false;
    NeighbourGuard guard(part);
    // The creation mask may have narrowed the mode: the result keeps the file's own.
    if (!part->SetPermissions(in->Mode() & 0777)) return false;
    const std::int64_t expected = in->Length();
    // Small pieces: the buffer stays in the processor's cache, and the system fills the new
    // file's pages from memory it has just freed (large writes ask it for large fresh blocks,
    // which can cost several times the copy on virtual machines).
    std::vector<char> buffer(kPiece);
    std::int64_t done = 0, sinceForget = 0;
    while (true) {
        std::size_t got = in->Read(buffer.data(), buffer.size());
        if (got == 0) break;
        Shift(reinterpret_cast<unsigned char*>(buffer.data()), got, (done & 1) == 0, scramble);
        if (!out->Write(buffer.data(), got)) return false;
        done += static_cast<std::int64_t>(got);
        // The old content is not read again (it is replaced, or left as it was on failure):
        // its cached pages are let go chunk by chunk, so memory holds about one copy.
        sinceForget += static_cast<std::int64_t>(got);
        if (sinceForget >= static_cast<std::int64_t>(kChunk)) in->ForgetReadBytes(), sinceForget = 0;
    }
    if (in->Failed() || done != expected) return false;
    in.reset();
    if (!out->Close()) return false;
    out.reset();
    if (!ReplaceWith(part, item)) return false;
    guard.Release();
    return true;
}

// ===================================================================== message windows

void DoShowModal(platform::Window* window) {
    if (!window) throw NilObjectException("no window to show");
    window->ShowModal();
}

void ModalScriptShow(platform::Window* window) {
    if (!window) throw NilObjectException("no window to show");
    window->ShowModal();
}

namespace {
// The size band of a text: 1 short one-liner, 2 short, 3 very long, 4 long, 5 the design size.
int Band(const std::string& text) {
    std::size_t len = Enc::Utf8Length(text);
    if (len < 40 && Pos(gLineBreak, text) == 0) return 1;
    if (len < 200) return 2;
    if (len > 600) return 3;
    if (len > 400) return 4;
    return 5;
}

void MoveTops(MessageModal* w, int dy) {
    for (auto* b : {w->Btn1(), w->Btn2(), w->Btn3()}) b->SetTop(b->Top() + dy);
}
}  // namespace

void MessageModalStartSize(MessageModal* w, const std::string& text) {
    if (!w) throw NilObjectException("no message window");
    static const int kDy[] = {0, -150, -50, 200, 100, 0};
    static const int kDx[] = {0, -250, -60, 0, 0, 0};
    const int band = Band(text);
    const int dy = kDy[band], dx = kDx[band];
    auto* label = w->MessageText();
    if (dy != 0) {
        MoveTops(w, dy);
        label->SetHeight(label->Height() + dy);
        w->SetHeight(w->Height() + dy);
    }
    if (dx != 0) {
        label->SetWidth(label->Width() + dx);
        for (auto* b : {w->Btn1(), w->Btn2(), w->Btn3()}) b->SetLeft(b->Left() + dx);
        w->SetWidth(w->Width() + dx);
    }
    // The visible buttons close up towards the right edge.
    auto *b1 = w->Btn1(), *b2 = w->Btn2(), *b3 = w->Btn3();
    if (!b3->Visible()) {
        int b2Left = b2->Left();
        b2->SetLeft(b3->Left());
        b1->SetLeft(b2Left);
    }
    if (!b2->Visible()) b1->SetLeft(b2->Left());
}

void MessageModalEndSize(MessageModal* w, const std::string& text) {
    if (!w) throw NilObjectException("no message window");
    static const int kDy[] = {0, 150, 50, -200, -100, 0};
    static const int kDx[] = {0, 250, 60, 0, 0, 0};
    const int band = Band(text);
    const int dy = kDy[band], dx = kDx[band];
    auto* label = w->MessageText();
    if (band <= 2) {
        w->SetHeight(w->Height() + dy);
        w->SetWidth(w->Width() + dx);
        MoveTops(w, dy);
        label->SetHeight(label->Height() + dy);
        label->SetWidth(label->Width() + dx);
    } else if (dy != 0) {
        label->SetHeight(label->Height() + dy);
        MoveTops(w, dy);
        w->SetHeight(w->Height() + dy);
    }
    w->Btn1()->SetLeft(MessageModal::kBtn1Left);
    w->Btn2()->SetLeft(MessageModal::kBtn2Left);
    w->Btn3()->SetLeft(MessageModal::kBtn3Left);
}

bool YesNoDialog(std::int64_t code) {
    std::string text = code == 999 ? GlobalsLu::gErrorString : GlobalsLu::MyGetString(code);
    if (text.empty()) text = GlobalsLu::MyGetString(-1);
    auto w = std::make_unique<MessageModal>();
    w->SetTitle("Confirmation");
    w->MessageText()->SetText(LineEndingEncoding(text).ToUtf8());
    w->fIsInfoDialog = false;
    w->Btn1()->SetVisible(false);
    auto* yes = w->Btn2();
    yes->SetCaption("Yes");
    yes->SetDefault(true);
    yes->SetVisible(true);
    auto* no = w->Btn3();
    no->SetCaption("No");
    no->SetDefault(false);
    no->SetCancel(true);
    no->SetVisible(true);
    MessageModalStartSize(w.get(), text);
    ModalScriptShow(w.get());
    MessageModalEndSize(w.get(), text);
    return w->fBtnName == "Yes";
}

}  // namespace ViewConst
