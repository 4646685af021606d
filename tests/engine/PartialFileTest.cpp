// The guard on files the engine writes: whatever ends the writing, only a kept file stays.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/PartialFile.h"
#include "tests/common/TestRoot.h"
#include "tests/engine/EngineFixture.h"

TEST(PartialFile, OnlyAKeptFileOutlivesItsGuard) {
    // The four ways a guarded write can end; only Kept expects the file to outlive the guard.
    enum class End { Kept, Removed, Returned, Thrown };
    struct Row { std::string what; End end; bool stays; };
    const std::vector<Row> rows = {
        {"kept", End::Kept, true},
        {"removed at once", End::Removed, false},
        {"the writer returned early", End::Returned, false},
        {"the writer threw", End::Thrown, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = "/Users/Shared/part.zip";
        // Written again for each row, because the earlier rows remove it.
        testkit::WriteFile(path, "half written");
        try {
            PartialFile guard;
            guard.Hold(platform::FileItem::FromPath(path));
            if (r.end == End::Kept) guard.Keep();
            if (r.end == End::Removed) {
                guard.Remove();
                EXPECT_FALSE(enginetest::Exists(path));
            }
            // The throw leaves the scope, so the guard is destroyed during unwinding before the
            // catch runs; Returned simply leaves the scope without Keep or Remove.
            if (r.end == End::Thrown) throw std::runtime_error("cut short");
        } catch (const std::runtime_error&) {
        }
        // Checked only after the guard's scope has ended, whichever way it ended.
        EXPECT_EQ(enginetest::Exists(path), r.stays);
    }
}
