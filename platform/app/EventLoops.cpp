/*
 * Keeps a stack of running event loops, pushed and popped by the code that runs them, with nullptr
 * standing for the application's loop. It also holds one slot for a parked exception: Park keeps
 * only the first and ends the innermost loop, and Take hands it back once.
 */
#include "platform/app/EventLoops.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <vector>

namespace platform::EventLoops {
namespace {
std::vector<QEventLoop*> gLoops;   // innermost last; nullptr is the application's loop
std::exception_ptr gParked;

void ExitOne(QEventLoop* loop) {
    if (loop)
        loop->exit(0);
    else
        QCoreApplication::exit(0);
}
}  // namespace

void Push(QEventLoop* loop) { gLoops.push_back(loop); }

void Pop(QEventLoop* loop) {
    auto it = std::find(gLoops.rbegin(), gLoops.rend(), loop);
    // Searches from the innermost end, so the latest of duplicate entries goes; a loop not found
    // is ignored.
    if (it != gLoops.rend()) gLoops.erase(std::next(it).base());
}

bool MainRunning() { return std::find(gLoops.begin(), gLoops.end(), nullptr) != gLoops.end(); }

void ExitAll() {
    // Copy: ending a loop never runs it, but be safe against re-entry.
    std::vector<QEventLoop*> loops = gLoops;
    for (auto it = loops.rbegin(); it != loops.rend(); ++it) ExitOne(*it);
}

void Park(std::exception_ptr e) {
    if (!gParked) gParked = std::move(e);
    if (!gLoops.empty()) ExitOne(gLoops.back());
}

std::exception_ptr Take() {
    std::exception_ptr e = std::move(gParked);
    gParked = nullptr;
    return e;
}

void RethrowParked() {
    if (auto e = Take()) std::rethrow_exception(e);
}

}  // namespace platform::EventLoops
