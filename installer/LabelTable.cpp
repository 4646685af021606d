// The label table: the publisher's replacement texts for captions, titles and messages.
#include "installer/VarnoStubWindow.h"

#include "support/ViewConst.h"

// ---------------------------------------------------------------------------------------------
// Label table

std::string VarnoStubWindow::CustomLabel(const std::string& defaultText, const std::string& custom) const {
    return custom.empty() ? defaultText : custom;
}

std::string VarnoStubWindow::Label(std::size_t index) const {
    return index < fLabels.size() ? fLabels[index] : std::string();
}
