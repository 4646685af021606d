// The reference for the installer's start-up: a bare Qt Widgets program that shows one window of
// the installer's main window's size and title and runs its events until it is ended.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Install");
    window.resize(396, 238);
    window.show();
    return QApplication::exec();
}
