#include "support/Security.h"

#include "platform/launch/Process.h"

namespace Security {

void MyProcessToTop() {
    // All the application's windows come forward, not only the front one.
    platform::Process::BringToFront();
}

}  // namespace Security
