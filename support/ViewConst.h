// The library's main module: module state shared across the system, path and file helpers on
// absolute mac path strings, text and hexadecimal utilities, pixel-string pictures, the byte
// scramble, and the sizing and modal show of the message windows.
//
// Texts are UTF-8 std::string unless noted; byte strings (scramble, raw reads) are std::string
// holding bytes; a platform::Text is handed out where the encoding matters (Mac Roman, raw).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files/FileItem.h"
#include "platform/windows/Picture.h"
#include "platform/mac/Text.h"
#include "platform/app/Ticks.h"

namespace platform {
class Window;
}
class MessageModal;

namespace ViewConst {

// Raised when an object the code relies on is missing (no registered application, no
// executable file, no window given to a modal show).
struct NilObjectException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- Module state (zero, false, empty or nothing until set) ----
extern std::string gLineBreak;                      // "\n" once GlobalsLu::LumenoInit has run
extern std::shared_ptr<platform::Random> gRandom;   // made by GlobalsLu::LumenoInit
extern bool gIgnoreTranslocationError;              // true: no quarantine prompt
extern std::string gCR;                             // never assigned: stays empty
extern bool gDebugConsole;                          // never assigned: stays false
extern std::string gDebugStr;                       // last text given to DebugConsole
extern std::string TomeviewRuntimeFolderPath;       // help-viewer link only

// ---- Process utilities ----
void DebugConsole(const std::string& text);
// Returns once seconds x 60 ticks have passed; lets no user-interface event run.
void Sleep(std::int64_t seconds);

// ---- Paths and file items ----
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
std::string MyAbsolutePath(const platform::FileItemRef& item);   // folders end with "/"
std::string GetPathSeparator();
void DropTrailingPathSeparator(std::string& path);
std::string ExtractFilePath(const std::string& path);      // up to and including the last "/"
std::string MyExtractFilePath(const std::string& path);    // holding folder, no "/", out of .app
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& extension);
std::string DirectoryPathExtract(const std::string& path, std::int64_t level);
platform::FileItemRef GetApplicationFolder();
// Folder holding the application bundle, ending with "/". Throws NilObjectException when no
// application is registered or it has no executable file. Empty after the quarantine prompt.
std::string GetApplicationPath();
std::string CocoaToCarbonPath(const std::string& path);    // colon path (UTF-8)

// ---- File, folder and shell operations ----
void DeleteFile(const std::string& path);
bool RenameFile(const std::string& fromPath, const std::string& toPath);
void DeleteFolderOrApp(const std::string& path);           // never follows a symbolic link
bool CopyFile(const std::string& source, const std::string& destination);
bool CopyFileB(const std::string& source, const std::string& destination);
bool CopyFolder(const std::string& source, const std::string& destination);
void ForceDirectories(const std::string& path, bool showErrors);
void DataFileRead(const std::string& path, platform::Text& text);   // raw bytes
void AllUsersFullAccess(const std::string& path);
void AllUsersFullAccessOnMac(const platform::FileItemRef& item);
void SetInvisible(const std::string& path);
bool ZipFileToFolder(const std::string& archive, const std::string& folder, bool replace);
// The same; on failure `reason` gets the archive tool's last line on why (may be empty).
bool ZipFileToFolder(const std::string& archive, const std::string& folder, bool replace, std::string& reason);

// ---- Text and hexadecimal utilities (positions 1-based, in characters; 0: not found) ----
std::int64_t Pos(const std::string& find, const std::string& source);
std::int64_t PosAfter(const std::string& find, const std::string& source, std::int64_t start,
                      bool byteWise);
std::int64_t FindField(const std::string& list, const std::string& delimiter, const std::string& name);
bool NonCaseMatch(const std::string& a, const std::string& b);
bool StrSame(const std::string& a, const std::string& b);
bool NumericDigits(const std::string& text);
std::string ReverseString(const std::string& text);
std::string ReverseStringLowercase(const std::string& text);
platform::Text FillString(const std::string& character, std::int64_t count);   // raw bytes
// The text in Mac Roman with every byte ch1 replaced by ch2, cut before its first NUL (raw
// bytes). The Text overload converts from the text's own encoding.
platform::Text ReplaceCh1WithCh2(const std::string& text, const std::string& ch1, const std::string& ch2);
platform::Text ReplaceCh1WithCh2(const platform::Text& text, const std::string& ch1, const std::string& ch2);
platform::Text LineEndingEncoding(const std::string& text);                     // Mac Roman
// Writes count bytes into destination from 2 x count digits of source (clamped to both sizes).
void MemoryBlockHexToByte(std::string_view source, std::string& destination, std::int64_t count);
void MemoryBlockByteSwitchPPC(std::string& buffer, std::int64_t count);         // does nothing
std::string UnicodeFromHex(const std::string& text, bool hexadecimal);           // UTF-8

// ---- Pixel-string pictures ----
// nullptr for an empty string (no message) and, after the row-39 message, for every failure.
std::unique_ptr<platform::Picture> PixelStringToPicture(std::int64_t width, std::int64_t height,
                                                        const std::string& pixelString);
// Expands the run groups in place. False (text unchanged) for an unclosed "[", a "[" with no
// run character before it, or an expansion past 50,000,000 characters.
bool PixelStringExpand(std::string& text);

// ---- Keyless byte scramble (byte strings) ----
std::string Encrypt(const std::string& bytes);
void DecryptStr(std::string& bytes);
// Scrambles (true) or unscrambles (false) `n` bytes in place that stand at `position` of a whole
// file: the shift of a byte depends only on the parity of its position, so a file can be
// transformed piece by piece.
void ScrambleAt(char* bytes, std::size_t n, std::int64_t position, bool scramble);

// The size of every read and write that moves a large file through the program (the payload
// archive, its pieces, the scramble). Small pieces keep the buffer in the processor's cache and
// let the system fill the new file's pages from memory it has just freed; large writes ask it for
// fresh large blocks, whose first touch costs several times the copy on virtual machines.
inline constexpr std::size_t kFilePiece = 256u << 10;   // even: every piece starts on an even position

// Where `EncryptDecryptFileEnd` puts the rewritten bytes.
enum class Rewrite {
    // A neighbouring file that replaces the file once complete: a failure part-way leaves the file
    // as it was. The replaced content is deleted in the background.
    Beside,
    // Over the file's own bytes, piece by piece: only for a temporary copy of the installer's own,
    // which its owner throws away when this fails (it may then be half transformed).
    InPlace,
};
// Scrambles (true) or unscrambles (false) the whole file at `path`; false when it cannot (the
// file is missing, unreadable or could not be rewritten).
bool EncryptDecryptFileEnd(const std::string& path, bool scramble, Rewrite how = Rewrite::Beside);

// ---- Message window sizing and modal shows ----
bool YesNoDialog(std::int64_t code);
void DoShowModal(platform::Window* window);       // NilObjectException for nullptr
void ModalScriptShow(platform::Window* window);   // NilObjectException for nullptr
void MessageModalStartSize(MessageModal* window, const std::string& text);
void MessageModalEndSize(MessageModal* window, const std::string& text);

}  // namespace ViewConst
