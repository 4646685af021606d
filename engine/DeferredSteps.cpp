/*
 * Relocation, joining a split setup and CD handling do nothing here: the queries answer false and
 * the other steps return at once.
 */
#include "installer/VarnoStubWindow.h"

bool VarnoStubWindow::RelocateInstaller(const std::string&) { return false; }
bool VarnoStubWindow::RunningRelocatedInstaller() { return false; }
void VarnoStubWindow::CombineSplitSetup(const std::string&, const std::string&) {}
void VarnoStubWindow::CombineSplitSetupX(const std::string&, const std::string&) {}
void VarnoStubWindow::EjectCD() {}
bool VarnoStubWindow::SourceFolderIsCD(const std::string&) { return false; }
