// The COM object template's reference count. A release without a reference
// to give back is a debug report, whatever the build type of the tree: this
// file compiles the template's checks in.
#undef NDEBUG
#include "comobject.h"
#include "debugassert.h"

#include <gtest/gtest.h>

#include <new>

namespace {

using MediaFoundationSamples::ComObject;
using MediaFoundationSamples::ModuleCount;

// Lives in static storage that deleting it does not give back, so that a
// call after its last release reads memory that is still there.
class Counted final : public ComObject<ModuleCount::kNotCounted, IUnknown> {
public:
    static void* operator new(size_t size) {
        if (size > sizeof(s_storage)) throw std::bad_alloc();
        return s_storage;
    }
    static void operator delete(void*) { ++s_deletions; }

    static inline int s_deletions = 0;

private:
    alignas(std::max_align_t) static inline unsigned char s_storage[256];
};

class ComObjectCount : public ::testing::Test {
protected:
    void SetUp() override {
        qdebug::ResetAssertionReports();
        Counted::s_deletions = 0;
    }
};

TEST_F(ComObjectCount, BalancedReleasesDeleteOnceWithoutReports) {
    IUnknown* object = new Counted;
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(Counted::s_deletions, 1);
    EXPECT_EQ(qdebug::AssertionReportCount(), 0);
}

TEST_F(ComObjectCount, ADoubleReleaseIsReported) {
    IUnknown* object = new Counted;
    object->Release();
    object->Release();
    EXPECT_EQ(Counted::s_deletions, 1);
    EXPECT_EQ(qdebug::AssertionReportCount(), 1);
    EXPECT_STREQ(qdebug::LastAssertionExpression(), "count >= 0");
}

}  // namespace
