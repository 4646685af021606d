// Hidden names beside a file fit the file system's limit on a name, whatever the name's length,
// and stay apart for names that only differ late.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/files/HiddenName.h"
#include "platform/mac/Text.h"
#include "tests/common/TestRoot.h"

using platform::HiddenName::Beside;
using platform::HiddenName::kNameMax;

TEST(HiddenName, AlwaysFitsAndStaysApart) {
    EXPECT_EQ(Beside("Product.app", "copy", 1), ".Product.app.copy-1");
    EXPECT_EQ(platform::HiddenName::NameLimit(testkit::RootHost()), kNameMax);

    const std::string e = "\xC3\xA9";   // two bytes
    std::string utf8;
    while (utf8.size() + 2 <= 255) utf8 += e;
    struct Case { std::string name; };
    std::set<std::string> seen;
    for (const std::string& name : {std::string(200, 'a'), std::string(240, 'a'), std::string(248, 'a'),
                                    std::string(254, 'a') + "b", std::string(254, 'a') + "c", std::string(255, 'a'),
                                    utf8, utf8.substr(0, utf8.size() - 2) + "xy"}) {
        for (const char* purpose : {"copy", "part", "download", "old", "move-123456"}) {
            for (long long n : {1LL, 9999LL}) {
                SCOPED_TRACE(std::to_string(name.size()) + " " + purpose + " " + std::to_string(n));
                const std::string hidden = Beside(name, purpose, n);
                EXPECT_LE(hidden.size(), kNameMax);
                EXPECT_EQ(hidden[0], '.');
                EXPECT_TRUE(platform::Encodings::IsValidUtf8(hidden));
                const std::string tail = std::string(".") + purpose + "-" + std::to_string(n);
                EXPECT_EQ(hidden.substr(hidden.size() - tail.size()), tail);
                EXPECT_TRUE(seen.insert(hidden).second) << "two names share " << hidden;
                // The same name always gives the same hidden name.
                EXPECT_EQ(Beside(name, purpose, n), hidden);
            }
        }
    }
    // A smaller limit is kept too.
    EXPECT_LE(Beside(std::string(143, 'z'), "part", 1, 143).size(), 143u);
}
