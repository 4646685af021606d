/*
 * Carries out the window script's lines on a window. SplitActions cuts a line into actions at
 * unescaped semicolons, Verb splits each action into its verb and the trimmed rest, and
 * RunOnWindow sends each verb to a button press, a control's value or a check of the shown text.
 * Control references go through ParseRef. Need and Press refuse a control that is hidden or
 * disabled, and every failure throws ScriptError so the caller can end the run. ForFolder reads a
 * single action into a FolderChoice instead of touching a window.
 */
#include "platform/scripted/ScriptAnswers.h"

#include <cctype>
#include <cstdlib>

#include "platform/app/Application.h"
#include "platform/windows/Controls.h"
#include "platform/windows/Window.h"

namespace platform::ScriptAnswers {

namespace {

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// At most nine digits, so std::atoi cannot overflow an int ("999999999" still fits); an empty
// string is no number.
bool IsNumber(const std::string& s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Splits "verb rest" at the first space.
std::pair<std::string, std::string> Verb(const std::string& action) {
    // The verb ends at the first blank, whether a space or a tab: "press  OK" gives the verb
    // "press" and the rest "OK". An action with no blank has an empty rest.
    std::size_t sp = action.find_first_of(" \t");
    if (sp == std::string::npos) return {action, {}};
    return {action.substr(0, sp), Trim(action.substr(sp + 1))};
}

struct Ref {
    std::string name;
    int index = -1;
};

// "Name", "Name[2]" or "Name 2".
Ref ParseRef(const std::string& text) {
    Ref r;
    std::string t = Trim(text);
    // The bracket form needs the text to end in "]" with only digits inside: "Save[2]" gives the
    // name "Save" and index 2. "Save[x]" and "Save[]" fall through to the next form.
    if (auto lb = t.find('['); lb != std::string::npos && !t.empty() && t.back() == ']' &&
                               IsNumber(t.substr(lb + 1, t.size() - lb - 2))) {
        r.name = t.substr(0, lb);
        // std::atoi stops at the closing bracket, so "2]" reads as 2.
        r.index = std::atoi(t.substr(lb + 1).c_str());
        return r;
    }
    // A trailing number after the last blank is an index: "Save 2" gives "Save" and 2. "Page 10
    // of" stays whole as the name, with index -1.
    if (auto sp = t.find_last_of(" \t"); sp != std::string::npos && IsNumber(t.substr(sp + 1))) {
        r.name = Trim(t.substr(0, sp));
        r.index = std::atoi(t.substr(sp + 1).c_str());
        return r;
    }
    r.name = t;
    return r;
}

std::string Describe(const Ref& r) {
    return r.index >= 0 ? r.name + "[" + std::to_string(r.index) + "]" : r.name;
}

// Every '&' is dropped, so the caption "&Save" matches the text "Save".
std::string WithoutAccessMarks(const std::string& caption) {
    std::string out;
    for (char c : caption)
        if (c != '&') out += c;
    return out;
}

bool Usable(const Control& c) {
    return c.Visible() && c.Enabled();
}

PushButton* FindButton(Window& w, const std::string& text) {
    // A name (with an index) first, then a caption as the user reads it.
    Ref r = ParseRef(text);
    // Lookups in order, and the first hit wins: the parsed name and index, then the whole text as
    // a name, then a caption compared as written and with its '&' marks removed.
    if (auto* b = w.Find<PushButton>(r.name, r.index)) return b;
    if (auto* b = w.Find<PushButton>(text)) return b;
    for (const auto& c : w.Controls())
        if (auto* b = dynamic_cast<PushButton*>(c.get()))
            if (b->Caption() == text || WithoutAccessMarks(b->Caption()) == text) return b;
    return nullptr;
}

// Looks a control up by name and index only, never by caption, and throws when it is missing or
// unusable.
template <class C>
C* Need(Window& w, const std::string& text, const char* kind) {
    Ref r = ParseRef(text);
    C* c = w.Find<C>(r.name, r.index);
    if (!c) throw ScriptError(std::string("no ") + kind + " " + Describe(r) + " in \"" + w.Title() + "\"");
    if (!Usable(*c)) throw ScriptError(std::string(kind) + " " + Describe(r) + " is hidden or disabled");
    return c;
}

void Press(PushButton* b, const std::string& what) {
    // A null button means FindButton matched nothing.
    if (!b) throw ScriptError("no button " + what);
    if (!Usable(*b)) throw ScriptError("button " + what + " is hidden or disabled");
    b->Push();
}

}  // namespace

std::vector<std::string> SplitActions(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A backslash counts only before a semicolon: "a\;b; c" gives "a;b" and "c". Other
        // backslashes are kept as they are.
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == ';') {
            cur += ';';
            ++i;
        } else if (line[i] == ';') {
            if (auto t = Trim(cur); !t.empty()) out.push_back(t);
            cur.clear();
        } else {
            cur += line[i];
        }
    }
    if (auto t = Trim(cur); !t.empty()) out.push_back(t);
    return out;
}

bool IsSkipped(const std::string& line) {
    std::string t = Trim(line);
    return t.empty() || t[0] == '#';
}

void RunOnWindow(Window& w, const std::string& line) {
    for (const std::string& action : SplitActions(line)) {
        // Checked before each action: once an earlier action asks to quit, the rest of the line is
        // dropped.
        if (Application::QuitRequested()) return;
        auto [verb, rest] = Verb(action);
        if (verb == "press") {
            Press(FindButton(w, rest), rest);
        } else if (verb == "return" || verb == "accept") {
            if (!w.PressReturn()) throw ScriptError("no visible default button in \"" + w.Title() + "\"");
        } else if (verb == "escape" || verb == "cancel") {
            if (!w.PressEscape()) throw ScriptError("no cancel-like button in \"" + w.Title() + "\"");
        } else if (verb == "tick" || verb == "untick") {
            Need<CheckBox>(w, rest, "check box")->SetValue(verb == "tick");
        } else if (verb == "select") {
            Need<RadioButton>(w, rest, "radio button")->SetValue(true);
        } else if (verb == "type") {
            // The target ends at the first blank: "type Name[1] hi there" sets "hi there". Written
            // as "type Name 1 hi", the target is "Name" and the text is "1 hi".
            auto [target, text] = Verb(rest);
            Ref r = ParseRef(target);
            Control* c = w.FindControl(r.name, r.index);
            // A text field is tried first, then a text area; a control of any other kind, or one
            // that is hidden or disabled, throws.
            if (auto* f = dynamic_cast<TextField*>(c); f && Usable(*f))
                f->SetText(text);
            else if (auto* a = dynamic_cast<TextArea*>(c); a && Usable(*a))
                a->SetText(text);
            else
                throw ScriptError("no usable text field " + Describe(r) + " in \"" + w.Title() + "\"");
        } else if (verb == "expect") {
            // A case-sensitive substring match against the title, then each visible control's
            // text; an empty TEXT always matches.
            bool found = w.Title().find(rest) != std::string::npos;
            for (const auto& c : w.Controls())
                if (!found && c->Visible() && c->DisplayText().find(rest) != std::string::npos) found = true;
            if (!found) throw ScriptError("\"" + rest + "\" not shown in \"" + w.Title() + "\"");
        } else if (verb == "quit") {
            // A missing or non-numeric code quits with 0: "quit 2" gives 2, "quit x" gives 0.
            Application::Quit(IsNumber(rest) ? std::atoi(rest.c_str()) : 0);
        } else {
            throw ScriptError("unknown action \"" + action + "\" for a window");
        }
    }
}

FolderChoice ForFolder(const std::string& line) {
    std::vector<std::string> actions = SplitActions(line);
    // Exactly one action is allowed: "cancel; cancel" throws.
    if (actions.size() != 1) throw ScriptError("a folder dialog takes one action, not \"" + line + "\"");
    auto [verb, rest] = Verb(actions[0]);
    FolderChoice choice;
    // The path must begin with '/'. A "folder" action with an empty or relative path matches none
    // of the branches and throws.
    if (verb == "folder" && !rest.empty() && rest[0] == '/')
        choice.macPath = rest;
    else if (verb == "cancel" || verb == "escape")
        choice.cancelled = true;
    else if (verb == "accept" || verb == "return")
        choice.useInitial = true;
    else
        throw ScriptError("unknown action \"" + actions[0] + "\" for a folder dialog");
    return choice;
}

}  // namespace platform::ScriptAnswers
