// The setup description: the two files "Data" and "TextData" read into the window's properties.
#include "installer/VarnoStubWindow.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/launch/Process.h"
#include "platform/files/Streams.h"
#include "platform/mac/Text.h"
#include "support/GlobalsLu.h"
#include "support/ViewConst.h"

namespace {

// The n-th field (from 1) of `text` split at `sep`; the empty text beyond the last field.
std::string NthField(const std::string& text, const std::string& sep, int n) {
    std::size_t start = 0;
    for (int i = 1; i < n; ++i) {
        std::size_t at = text.find(sep, start);
        if (at == std::string::npos) return {};
        start = at + sep.size();
    }
    std::size_t end = text.find(sep, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> Split(const std::string& text, const std::string& sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

bool AsBoolean(const std::string& field) { return field == "1"; }

// The number at the start of the field (blanks before it allowed), truncated toward zero;
// 0 when the field does not begin with one. Out-of-range values are clamped.
std::int64_t AsNumber(const std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
    std::size_t begin = i;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i, ++digits;
    if (i < field.size() && field[i] == '.') {
        ++i;
        while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < field.size() && (field[j] == '+' || field[j] == '-')) ++j;
        std::size_t expDigits = 0;
        while (j < field.size() && field[j] >= '0' && field[j] <= '9') ++j, ++expDigits;
        if (expDigits > 0) i = j;
    }
    double value = std::strtod(field.substr(begin, i - begin).c_str(), nullptr);
    value = std::trunc(value);
    if (!(value == value)) return 0;
    if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// A picture field: pixel string, width and height separated by ",". An empty field leaves all
// three as they are.
void StorePicture(const std::string& field, std::string& pixels, std::int64_t& width, std::int64_t& height) {
    pixels = field;
    if (pixels.empty()) return;
    height = AsNumber(NthField(field, ",", 3));
    width = AsNumber(NthField(field, ",", 2));
    pixels = NthField(field, ",", 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Setup description

std::string VarnoStubWindow::ReadPlainOrHtmlText(const std::string& s) const {
    if (ViewConst::Pos("$HTML$", s) == 1) {
        std::string hex = ViewConst::ReplaceCh1WithCh2(s.substr(6), "|", "\n").bytes;
        return ViewConst::UnicodeFromHex(hex, true);
    }
    // Plain form: Mac Roman text; "|" stands for a line break.
    std::string macRoman = ViewConst::ReplaceCh1WithCh2(s, "|", "\n").bytes;
    return platform::Encodings::MacRomanToUtf8(macRoman);
}

bool VarnoStubWindow::ReadData() {
    // The bundle is the folder above the executable's Contents/MacOS/, wherever it lies (a
    // folder named "contents" higher up must not be taken for it).
    std::string data, textData;
    platform::FileItemRef exe = platform::Process::ExecutableFile();
    platform::FileItemRef macOS = exe ? exe->Parent() : nullptr;
    platform::FileItemRef contents = macOS ? macOS->Parent() : nullptr;
    if (contents && platform::Encodings::EqualsNoCase(macOS->Name(), "MacOS") &&
        platform::Encodings::EqualsNoCase(contents->Name(), "Contents")) {
        platform::FileItemRef resources = contents->Child("Resources");
        if (resources) {
            platform::FileItemRef dataItem = resources->Child("Data");
            if (dataItem && dataItem->Length() > 0 && !platform::ReadWholeFile(*dataItem, data)) data.clear();
            platform::FileItemRef textItem = resources->Child("TextData");
            if (textItem && textItem->Length() > 0 && !platform::ReadWholeFile(*textItem, textData))
                textData.clear();
        }
    }
    if (data.empty()) return false;

    ViewConst::DecryptStr(data);
    const std::string ds = "$|~";
    fTimeStamp = NthField(data, ds, 1);
    fApplicationFolder = AsBoolean(NthField(data, ds, 2));
    fExecuteAfterName = NthField(data, ds, 3);
    StorePicture(NthField(data, ds, 4), fLogoPixelStr, fLogoWidth, fLogoHeight);
    StorePicture(NthField(data, ds, 6), fPicturePixelStr, fPictureWidth, fPictureHeight);
    fPromptToReplace = AsBoolean(NthField(data, ds, 7));
    fExecuteBeforeName = NthField(data, ds, 8);
    StorePicture(NthField(data, ds, 9), fBackgroundPixelStr, fBackgroundWidth, fBackgroundHeight);
    fEncryptionLen = AsNumber(NthField(data, ds, 10));
    fCenterMessage = AsBoolean(NthField(data, ds, 11));

    // A byte-order mark some editors put in front is not part of the first field.
    if (textData.compare(0, 3, "\xEF\xBB\xBF") == 0) textData.erase(0, 3);
    const std::string ts = "|#|";
    fAgreement = ReadPlainOrHtmlText(NthField(textData, ts, 1));
    fMessage = NthField(textData, ts, 2);
    fURLActual = NthField(textData, ts, 3);
    fURLDisplayed = NthField(textData, ts, 4);
    fInfo = ReadPlainOrHtmlText(NthField(textData, ts, 5));
    fLabels = Split(NthField(textData, ts, 6), "|");
    fTargetFolder = NthField(textData, ts, 7);
    fCopyright = NthField(textData, ts, 8);
    fWindowTitle = NthField(textData, ts, 9);
    fInstallationPatch = AsBoolean(NthField(textData, ts, 13));
    fInstallChoices = NthField(textData, ts, 22);
    fInstallOptions = NthField(textData, ts, 23);
    fMinOS = NthField(textData, ts, 24);
    fMinRAM = NthField(textData, ts, 25);
    fCompletionURL = NthField(textData, ts, 26);
    fPreInstallNotes = ReadPlainOrHtmlText(NthField(textData, ts, 27));
    fPostInstallNotes = ReadPlainOrHtmlText(NthField(textData, ts, 28));
    fPostCopy = NthField(textData, ts, 29);
    return true;
}

bool VarnoStubWindow::TargetFolderNameIsSafe() const {
    // The installation deletes and replaces the folder of this name inside the folder it
    // installs into; anything but one plain name would point at that folder itself or beyond.
    const std::string& name = fTargetFolder;
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}
