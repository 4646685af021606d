#include "platform/scripted/ModalAnswers.h"

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/app/EventLoops.h"
#include "platform/scripted/ScriptAnswers.h"
#include "platform/scripted/TestHooks.h"
#include "platform/windows/Window.h"
#include "platform/windows/WindowImpl.h"

namespace platform::ModalAnswers {

namespace {

struct Queued {
    bool folder = false;
    std::function<void(Window&)> answer;
    std::string macPath;
};

struct Script {
    bool loaded = false;
    std::string path;               // the VARNO_WINDOW_SCRIPT it was read from
    std::vector<std::string> lines;
    std::size_t next = 0;
};

std::deque<Queued> gQueue;
bool gStrict = false;
std::string gScreenshotFolder;
std::string gTranscript;
int gSeq = 0;
Script gScript;
// Each window's number in the transcript, as it was given when the window appeared.
std::unordered_map<const Window*, int> gNumbers;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The script named in the environment, read once (again when the name changes).
Script& CurrentScript() {
    std::string path = Env("VARNO_WINDOW_SCRIPT");
    if (!gScript.loaded || gScript.path != path) {
        gScript = Script{};
        gScript.loaded = true;
        gScript.path = path;
        if (!path.empty()) {
            std::ifstream in(path);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!ScriptAnswers::IsSkipped(line)) gScript.lines.push_back(line);
            }
        }
    }
    return gScript;
}

bool ScriptActive() { return !CurrentScript().path.empty(); }

bool DefaultAccept() { return Env("VARNO_WINDOW_SCRIPT_DEFAULT") == "accept"; }

// A text on one transcript line: quoted, line breaks shown as \n.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out + "\"";
}

std::string NameOf(const Control& c) {
    return c.Index() >= 0 ? c.Name() + "[" + std::to_string(c.Index()) + "]" : c.Name();
}

std::string FileTitle(const std::string& title) {
    std::string out;
    for (unsigned char c : title)
        out += (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7f) ? '_' : static_cast<char>(c);
    if (out.empty()) out = "untitled";
    if (out.size() > 80) out.resize(80);
    return out;
}

std::string ScreenshotFolder() {
    return gScreenshotFolder.empty() ? Env("VARNO_SCREENSHOT_DIR") : gScreenshotFolder;
}

// How the transcript names a window: as its heading line did.
std::string WindowName(const Window& w) {
    auto it = gNumbers.find(&w);
    return "window " + (it != gNumbers.end() ? std::to_string(it->second) + " " : std::string()) + Quoted(w.Title());
}

// The script cannot answer: the run ends here, with `code`, and the transcript's last line says
// which window had no answer. In a test process (strict hooks) the test keeps control: the quit
// is asked for as usual, and when it cannot take effect at once the show fails instead. A real
// run ends on the spot, whatever it is doing (an installation holds ordinary quits): a scripted
// run that meets a window its script did not foresee must fail fast, not wait forever.
void EndScriptedRun(int code, const std::string& line) {
    Note(line);
    if (gStrict) {
        Application::Quit(code);
        if (!Application::QuitRequested()) throw ModalUnanswered(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(nullptr);
    std::_Exit(code);
}

std::string Quitting(int code) { return ": quitting with exit code " + std::to_string(code); }

std::function<void(Window&)> ScriptAnswer(const std::string& line) {
    return [line](Window& w) {
        try {
            ScriptAnswers::RunOnWindow(w, line);
        } catch (const ScriptAnswers::ScriptError& e) {
            EndScriptedRun(4, "script error at " + WindowName(w) + ": " + e.what() + Quitting(4));
        }
    };
}

// The script's next line for a show: its own, else "accept" where the script accepts by default
// (then `byDefault`); nothing once it has run out.
std::optional<std::string> NextScriptLine(bool& byDefault) {
    Script& s = CurrentScript();
    if (s.next < s.lines.size()) return s.lines[s.next++];
    if (DefaultAccept()) {
        byDefault = true;
        return std::string("accept");
    }
    return std::nullopt;
}

// With neither a test answer nor a script, the user answers; under strict hooks the show fails.
Plan NobodyAnswers() {
    if (!gStrict) return Plan::User;
    Note("  no answer: the show fails");
    return Plan::Fail;
}

}  // namespace

void Note(const std::string& line) {
    gTranscript += line + "\n";
    std::string path = Env("VARNO_TRANSCRIPT");
    if (path.empty()) return;
    // Appended and flushed line by line: a process that dies still leaves its trace.
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << "\n";
}

void RecordWindow(Window& window) {
    ++gSeq;
    gNumbers[&window] = gSeq;
    Note("window " + std::to_string(gSeq) + " " + Quoted(window.Title()));
    for (const auto& c : window.Controls()) {
        if (!c->Visible()) continue;
        std::string line = std::string("  ") + c->Kind() + " " + NameOf(*c) + " " + Quoted(c->DisplayText());
        if (auto* b = dynamic_cast<const PushButton*>(c.get())) {
            if (b->IsDefault()) line += " default";
            if (b->IsCancel()) line += " cancel";
        } else if (auto* x = dynamic_cast<const CheckBox*>(c.get())) {
            line += x->Value() ? " [x]" : " [ ]";
        } else if (auto* r = dynamic_cast<const RadioButton*>(c.get())) {
            line += r->Value() ? " (*)" : " ( )";
        } else if (auto* p = dynamic_cast<const ProgressBar*>(c.get())) {
            line += " " + std::to_string(p->Value()) + "/" + std::to_string(p->Maximum());
        }
        if (!c->Enabled()) line += " disabled";
        Note(line);
    }
    std::string folder = ScreenshotFolder();
    if (!folder.empty()) {
        QDir().mkpath(ToQ(folder));
        std::string file = folder + "/" + std::to_string(gSeq) + "-" + FileTitle(window.Title()) + ".png";
        TestHooks::Screenshot(window, file);
    }
}

void NotePress(const PushButton& button) {
    Note("  pressed " + NameOf(button) + " " + Quoted(button.Caption()));
}

WindowTurn NextForWindow(Window& window) {
    WindowTurn turn;
    if (!gQueue.empty()) {
        Queued q = std::move(gQueue.front());
        gQueue.pop_front();
        if (q.folder)
            throw ModalUnanswered("the window \"" + window.Title() + "\" appeared where a folder dialog was expected");
        Note("  answer: (test)");
        turn.plan = Plan::Answer;
        turn.run = std::move(q.answer);
        return turn;
    }
    if (ScriptActive()) {
        bool byDefault = false;
        if (std::optional<std::string> line = NextScriptLine(byDefault)) {
            Note(byDefault ? std::string("  answer: accept (script default)") : "  answer: " + *line);
            turn.plan = Plan::Answer;
            turn.run = ScriptAnswer(*line);
        } else {
            EndScriptedRun(3, "script exhausted at " + WindowName(window) + Quitting(3));
            turn.plan = Plan::Quit;
        }
        return turn;
    }
    turn.plan = NobodyAnswers();
    return turn;
}

FolderTurn NextForFolder(const FolderDialogOptions& options) {
    ++gSeq;
    const std::string name = "folder " + std::to_string(gSeq) + " " + Quoted(options.title);
    Note(name + " initial " +
         Quoted(options.initialFolder ? options.initialFolder->Path() : std::string()));
    FolderTurn turn;
    if (!gQueue.empty()) {
        Queued q = std::move(gQueue.front());
        gQueue.pop_front();
        if (!q.folder)
            throw ModalUnanswered("a folder dialog appeared where a window was expected");
        turn.plan = Plan::Answer;
        turn.cancelled = q.macPath.empty();
        turn.macPath = q.macPath;
        Note(turn.cancelled ? "  answer: cancel" : "  answer: folder " + q.macPath);
        return turn;
    }
    if (ScriptActive()) {
        bool byDefault = false;
        std::optional<std::string> line = NextScriptLine(byDefault);
        if (!line) {
            EndScriptedRun(3, "script exhausted at " + name + Quitting(3));
            turn.plan = Plan::Quit;
            return turn;
        }
        try {
            ScriptAnswers::FolderChoice c = ScriptAnswers::ForFolder(*line);
            Note("  answer: " + *line);
            turn.plan = Plan::Answer;
            turn.cancelled = c.cancelled;
            turn.useInitial = c.useInitial;
            turn.macPath = c.macPath;
        } catch (const ScriptAnswers::ScriptError& e) {
            EndScriptedRun(4, "script error at " + name + ": " + e.what() + Quitting(4));
            turn.plan = Plan::Quit;
        }
        return turn;
    }
    turn.plan = NobodyAnswers();
    return turn;
}

void Queue(std::function<void(Window&)> answer) { gQueue.push_back(Queued{false, std::move(answer), {}}); }
void QueueFolder(const std::string& macPath) { gQueue.push_back(Queued{true, {}, macPath}); }
int Pending() { return static_cast<int>(gQueue.size()); }

void Clear() {
    gQueue.clear();
    gTranscript.clear();
    gSeq = 0;
    gNumbers.clear();
    gScript = Script{};
    Application::ForgetQuit();
    (void)EventLoops::Take();
}

void SetStrict(bool strict) { gStrict = strict; }
void SetScreenshotFolder(const std::string& hostFolder) { gScreenshotFolder = hostFolder; }
std::string Transcript() { return gTranscript; }

}  // namespace platform::ModalAnswers
