// Process-wide window order.
#pragma once

namespace Security {
// Makes this application the frontmost one, all its windows included.
void MyProcessToTop();
}  // namespace Security
