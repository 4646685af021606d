/*
 * Accepts what ViewConst::NumericDigits accepts, or a lone minus sign.
 */
#include "support/XMLModule.h"

#include "support/ViewConst.h"

namespace XMLModule {

bool Numeric(const std::string& text) {
    return ViewConst::NumericDigits(text) || text == "-";
}

}  // namespace XMLModule
