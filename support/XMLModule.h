#pragma once
#include <string>

namespace XMLModule {
// ViewConst::NumericDigits, or the text is exactly "-".
bool Numeric(const std::string& text);
}  // namespace XMLModule
