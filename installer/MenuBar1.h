// The shared menu bar: a File menu with the quit item and an Edit menu with the standard
// editing commands. The program binds no handler of its own: the quit item quits through the
// platform and the Edit items act only where a focused control supplies the command.
#pragma once
#include "platform/windows/Menu.h"

class MenuBar1 : public platform::MenuBar {
public:
    // The one shared bar, made and built on the first call. (The global accessor; a function
    // cannot be named like the class.)
    static MenuBar1* Current();

    MenuBar1();          // builds both menus
    void Untitled0();    // the File menu
    void Untitled1();    // the Edit menu
};
