#pragma once

// What the user does to a main window and which callbacks that raises, in
// order: one table for the platform-neutral input router (fed directly) and
// for every window backend (fed real messages or real input).
//
// Every script runs in the same window, built from scriptWindow in that
// order so that widget indices are the positions in the table.
//
// Steps are separated by ';'. Each names its widget by index; coordinates
// are pixels in that widget's client area, buttons 0 left, 1 right,
// 2 middle:
//   press W B X Y     button B goes down at (X, Y)
//   release W B X Y   button B goes up at (X, Y)
//   move W X Y        the pointer moves to (X, Y)
//   keydown W K       key K goes down, keyup W K: up. K is a letter key
//   keyup W K         "a".."z" (what it produces depends on Shift), "Shift"
//                     or "F1"; W has the keyboard focus (an earlier press
//                     gives it)
//   click W           the button is clicked
//   toggle W          the check box is clicked
//   type W C          the character C is typed into the text edit
//   choose W I        item I of the combo box's list is chosen
//
// Expected lines are those of CRecorder. A line ending in " +" stands for
// one or more equal lines in a row (a control may report a value each time
// it redraws); CollapseRepeats prepares a recording for the comparison.

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "gui/MainWindowInterface.h"
#include "gui/WidgetHandle.h"

struct ScriptWidget
{
    WidgetKind kind;
    int x, y, width, height;
    const char* text;  // of buttons, check boxes and text edits
};

// Main window client area, and its widgets: the image view shows a
// GrayScale picture of scriptPictureWidth x scriptPictureHeight, samples all
// 90, so the view is wider than its picture. The check box starts
// unchecked, the text edit empty, the combo box holds scriptComboItems with
// the first selected.
const int scriptWindowWidth = 820, scriptWindowHeight = 640;
const int scriptPictureWidth = 640, scriptPictureHeight = 480;
const ScriptWidget scriptWindow[] = {
    {ImageView, 0, 0, 800, 500, nullptr},  // 0
    {GLView, 0, 505, 200, 100, nullptr},   // 1
    {Button, 210, 505, 60, 25, "Go"},      // 2
    {CheckBox, 280, 505, 80, 25, "Box"},   // 3
    {TextEdit, 370, 505, 100, 25, ""},     // 4
    {ComboBox, 480, 505, 100, 25, nullptr} // 5
};
const char* const scriptComboItems[] = {"one", "two", "three"};

// Creates one widget of scriptWindow in a main window.
inline WidgetHandle* CreateScriptWidget(CMainWindowInterface* main, const ScriptWidget& w)
{
    switch (w.kind)
    {
    case ImageView:
        return main->CreateImageView(w.x, w.y, w.width, w.height);
    case GLView:
        return main->CreateGLView(w.x, w.y, w.width, w.height);
    case Button:
        return main->CreateButton(w.x, w.y, w.width, w.height, w.text);
    case CheckBox:
        return main->CreateCheckBox(w.x, w.y, w.width, w.height, w.text, false);
    case TextEdit:
        return main->CreateTextEdit(w.x, w.y, w.width, w.height, w.text);
    case ComboBox:
        return main->CreateComboBox(w.x, w.y, w.width, w.height, 3, scriptComboItems, 0);
    default:
        return nullptr;
    }
}

struct InputScript
{
    const char* name;
    const char* steps;
    std::vector<std::string> expected;
};

const InputScript inputScripts[] = {
    {"a click inside the picture picks the point",
     "press 0 0 12 34; release 0 0 12 34",
     {"pressed 0 0 12 34", "point 0 12 34", "released 0 0 12 34"}},
    {"a drag up and left reports the ordered box before the release",
     "press 0 0 100 50; move 0 70 60; move 0 40 80; release 0 0 40 80",
     {"pressed 0 0 100 50", "moved 0 70 60", "moved 0 40 80", "region 0 40 50 100 80", "released 0 0 40 80"}},
    {"a drag out to the right released beyond the picture ends at the last corner inside",
     "press 0 0 600 10; move 0 639 30; move 0 700 40; release 0 0 710 40",
     {"pressed 0 0 600 10", "moved 0 639 30", "moved 0 700 40", "region 0 600 10 639 30", "released 0 0 710 40"}},
    {"a drag back to its start is a click",
     "press 0 0 5 5; move 0 9 9; move 0 5 5; release 0 0 5 5",
     {"pressed 0 0 5 5", "moved 0 9 9", "moved 0 5 5", "point 0 5 5", "released 0 0 5 5"}},
    {"a drag that ends on the start's row is a region",
     "press 0 0 10 20; move 0 50 20; release 0 0 50 20",
     {"pressed 0 0 10 20", "moved 0 50 20", "region 0 10 20 50 20", "released 0 0 50 20"}},
    {"a drag that ends on the start's column is a region",
     "press 0 0 10 20; move 0 10 60; release 0 0 10 60",
     {"pressed 0 0 10 20", "moved 0 10 60", "region 0 10 20 10 60", "released 0 0 10 60"}},
    {"a move above and left of the view arrives negative and keeps the corner",
     "press 0 0 30 40; move 0 60 70; move 0 -3 -4; release 0 0 -3 -4",
     {"pressed 0 0 30 40", "moved 0 60 70", "moved 0 -3 -4", "region 0 30 40 60 70", "released 0 0 -3 -4"}},
    {"a press beside the picture starts no selection",
     "press 0 0 700 10; move 0 20 20; release 0 0 20 20",
     {"pressed 0 0 700 10", "moved 0 20 20", "released 0 0 20 20"}},
    {"a second press during a drag cancels it",
     "press 0 0 10 10; move 0 30 30; press 0 0 40 40; release 0 0 40 40",
     {"pressed 0 0 10 10", "moved 0 30 30", "pressed 0 0 40 40", "released 0 0 40 40"}},
    {"right and middle buttons raise only the plain callbacks",
     "press 0 1 3 4; release 0 1 3 4; press 0 2 5 6; release 0 2 5 6",
     {"pressed 0 1 3 4", "released 0 1 3 4", "pressed 0 2 5 6", "released 0 2 5 6"}},
    {"a GL view reports the buttons and selects nothing",
     "press 1 0 5 5; release 1 0 5 5; press 1 1 3 4; move 1 8 9; release 1 1 8 9",
     {"pressed 1 0 5 5", "released 1 0 5 5", "pressed 1 1 3 4", "moved 1 8 9", "released 1 1 8 9"}},
    {"keys arrive as the character they produce",
     "press 1 1 3 4; release 1 1 3 4; keydown 1 a; keyup 1 a; keydown 1 F1; keyup 1 F1; "
     "keydown 1 Shift; keydown 1 a; keyup 1 a; keyup 1 Shift",
     {"pressed 1 1 3 4", "released 1 1 3 4", "keydown 1 97", "keyup 1 97", "keydown 1 0", "keyup 1 0",
      "keydown 1 0", "keydown 1 65", "keyup 1 65", "keyup 1 0"}},
    {"an image view reports keys too",
     "press 0 2 700 5; release 0 2 700 5; keydown 0 z; keyup 0 z",
     {"pressed 0 2 700 5", "released 0 2 700 5", "keydown 0 122", "keyup 0 122"}},
    {"controls report clicks and new values",
     "click 2; toggle 3; toggle 3; type 4 x; choose 5 2",
     {"clicked 2", "value 3 1", "value 3 0", "value 4 -1", "value 5 2 +"}},
};

// The script's name as a test name: its words run together, each
// capitalised, letters and digits only.
inline std::string ScriptTestName(size_t index)
{
    std::string name;
    bool wordStart = true;
    for (const char* c = inputScripts[index].name; *c; ++c)
    {
        if (std::isalnum(static_cast<unsigned char>(*c)))
        {
            name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            wordStart = false;
        }
        else
            wordStart = *c == ' ';
    }
    return name;
}

// One step of a script, as parsed: the verb, the widget and the remaining
// words (numbers or a key name or a character).
struct ScriptStep
{
    std::string verb;
    int widget = -1;
    std::vector<std::string> words;

    int Number(size_t i) const { return std::stoi(words.at(i)); }
};

inline std::vector<ScriptStep> ParseScript(const char* steps)
{
    std::vector<ScriptStep> parsed;
    std::stringstream all(steps);
    std::string text;
    while (std::getline(all, text, ';'))
    {
        std::stringstream words(text);
        ScriptStep step;
        if (!(words >> step.verb >> step.widget))
            continue;
        for (std::string word; words >> word;)
            step.words.push_back(word);
        parsed.push_back(step);
    }
    return parsed;
}

// The character a letter key produces, by the Shift state; 0 for the other
// keys.
inline char ScriptKeyCharacter(const std::string& key, bool shift)
{
    if (key.size() != 1 || key[0] < 'a' || key[0] > 'z')
        return 0;
    return shift ? static_cast<char>(key[0] - 'a' + 'A') : key[0];
}

// The expected lines without their " +" marks.
inline std::vector<std::string> ExpectedLines(const InputScript& script)
{
    std::vector<std::string> lines;
    for (std::string line : script.expected)
    {
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " +") == 0)
            line.resize(line.size() - 2);
        lines.push_back(line);
    }
    return lines;
}

// A recording with each run of a line marked " +" in the script cut to one,
// to be compared with ExpectedLines.
inline std::vector<std::string> CollapseRepeats(const InputScript& script, const std::vector<std::string>& events)
{
    std::vector<std::string> repeatable;
    for (const std::string& line : script.expected)
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " +") == 0)
            repeatable.push_back(line.substr(0, line.size() - 2));
    std::vector<std::string> collapsed;
    for (const std::string& e : events)
    {
        bool again = !collapsed.empty() && collapsed.back() == e;
        bool mayRepeat = false;
        for (const std::string& r : repeatable)
            mayRepeat = mayRepeat || r == e;
        if (!(again && mayRepeat))
            collapsed.push_back(e);
    }
    return collapsed;
}
