/*
 * Checks who owns the error reporter of a host object: one it makes for itself goes with it, one
 * handed in outlives it. The replaced global delete operators compare each freed address with
 * gWatched and raise gWatchedDeleted on a match. make builds an object and reads its reporter
 * through Exposed, and kHostObjects repeats this for three classes. A test must set gWatched and
 * clear the flag after construction and before it destroys the object.
 */
#include "BaseClass.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "Controller.hh"
#include "Error.hh"
#include "Framework/HostTestSupport.hh"
#include "Wrapper.hh"
#include "support/StderrCapture.hh"

// This program replaces the global allocation functions so that it can see whether
// one particular object (a reporter) is deleted; everything else is passed on.
namespace {
// Only compared, never dereferenced, so it may go on holding the address of a freed object. Null
// means that nothing is watched.
const void* gWatched = nullptr;
bool gWatchedDeleted = false;

void* allocate(std::size_t size)
{
    // malloc(0) may return null, which operator new would take for a failure and answer with
    // bad_alloc; one byte avoids that.
    return std::malloc(size == 0 ? 1 : size);
}

void release(void* ptr) noexcept
{
    // The null test keeps a delete of a null pointer from matching an idle gWatched. A match needs
    // the ErrorBase part to sit at the very start of the allocated block, since plain addresses
    // are compared.
    if (ptr && ptr == gWatched)
        gWatchedDeleted = true;
    std::free(ptr);
}
} // namespace

void* operator new(std::size_t size)
{
    if (void* ptr = allocate(size))
        return ptr;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void operator delete(void* ptr) noexcept
{
    release(ptr);
}
void operator delete[](void* ptr) noexcept
{
    release(ptr);
}
void operator delete(void* ptr, std::size_t) noexcept
{
    release(ptr);
}
void operator delete[](void* ptr, std::size_t) noexcept
{
    release(ptr);
}
void operator delete(void* ptr, const std::nothrow_t&) noexcept
{
    release(ptr);
}
void operator delete[](void* ptr, const std::nothrow_t&) noexcept
{
    release(ptr);
}

namespace {

/// Gives access to the reporter fields of a host object.
template <class Base> class Exposed : public Base
{
public:
    using Base::Base;
    // this-> is required: Base is a template parameter, so a bare mError would not be looked up in
    // it.
    Util::ErrorBase* reporter() const { return this->mError; }
    bool ownsReporter() const { return this->mLocalError; }
};

class ConcreteController : public Framework::Controller
{
public:
    using Framework::Controller::Controller;
    void handleMessage(void*, size_t, int) override {}
};

using Made = std::pair<std::unique_ptr<Framework::BaseClass>, Util::ErrorBase*>;

// The reporter is read before the object is moved into the pair, because a BaseClass pointer no
// longer offers reporter(). Later destruction runs through that base pointer.
template <class T, class... Args> Made make(Args&&... args)
{
    auto object = std::make_unique<Exposed<T>>(std::forward<Args>(args)...);
    Util::ErrorBase* reporter = object->reporter();
    return Made(std::move(object), reporter);
}

struct HostObjectKind
{
    const char* label;
    std::function<Made(Util::ErrorBase*)> create;
};

const HostObjectKind kHostObjects[] = {
    {"BaseClass", [](Util::ErrorBase* e) { return make<Framework::BaseClass>("Alpha", e); }},
    {"Wrapper", [](Util::ErrorBase* e) { return make<Framework::Wrapper>(e, HOST_PLUGIN_OK, "Alpha"); }},
    {"Controller", [](Util::ErrorBase* e) { return make<ConcreteController>("Alpha", e); }},
};

class BaseClassTest : public ::testing::Test
{
protected:
    // Ends the watch even when a test is left early; otherwise a later block at the same address
    // could raise the flag.
    void TearDown() override { gWatched = nullptr; }

    HostTest::PlainLevels mLevels;
};

TEST_F(BaseClassTest, AnObjectGivenNoReporterMakesItsOwnNamedAfterItAtNotice)
{
    Exposed<Framework::BaseClass> object("Alpha", nullptr);

    ASSERT_NE(object.reporter(), nullptr);
    EXPECT_TRUE(object.ownsReporter());
    EXPECT_NE(dynamic_cast<Util::Error*>(object.reporter()), nullptr);
    EXPECT_EQ(object.reporter()->getFacility(), "Alpha");
    EXPECT_EQ(object.reporter()->getLevel(), Util::ErrorBase::NOTICE);
    EXPECT_EQ(object.getName(), "Alpha");
}

TEST_F(BaseClassTest, RenamingRenamesTheFacilityOfAnOwnReporterOnly)
{
    Util::Error shared("Shared", Util::ErrorBase::WARN);
    struct Case
    {
        const char* label;
        Util::ErrorBase* given;
        const char* facilityAfter;
    } cases[] = {{"own reporter", nullptr, "Beta"}, {"shared reporter", &shared, "Shared"}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Exposed<Framework::BaseClass> object("Alpha", c.given);
        object.setName("Beta");
        EXPECT_EQ(object.getName(), "Beta");
        // An own reporter follows the new name to "Beta", while the shared one still says
        // "Shared".
        EXPECT_EQ(object.reporter()->getFacility(), c.facilityAfter);
        EXPECT_EQ(object.ownsReporter(), c.given == nullptr);
    }
}

TEST_F(BaseClassTest, EveryHostObjectDeletesItsOwnReporterAndNeverOneHandedIn)
{
    SorvekTest::StderrCapture quiet;
    for (const HostObjectKind& kind : kHostObjects) {
        SCOPED_TRACE(kind.label);
        {
            Made own = kind.create(nullptr);
            ASSERT_NE(own.second, nullptr);
            // The watch starts only now because the address is unknown until the object exists;
            // the flag is cleared last, just before the reset that is being observed.
            gWatched = own.second;
            gWatchedDeleted = false;
            own.first.reset();
            EXPECT_TRUE(gWatchedDeleted) << "own reporter was not deleted";
            gWatched = nullptr;
        }
        {
            HostTest::RecordingReporter given;
            Made shared = kind.create(&given);
            EXPECT_EQ(shared.second, &given);
            gWatched = &given;
            gWatchedDeleted = false;
            shared.first.reset();
            EXPECT_FALSE(gWatchedDeleted) << "a reporter handed in was deleted";
            gWatched = nullptr;
            // Using the reporter after its borrower is gone shows that it still records, beyond
            // not having been freed.
            given.print(Util::ErrorBase::WARN, "still usable");
            EXPECT_TRUE(given.has(Util::ErrorBase::WARN, "still usable"));
        }
    }
}

} // namespace
